#pragma once

#include "MessageBoxes.h"
#include "RouterDialogue.h"
#include "RouterMessages.h"

/// Shows what the dialogue reports as the window's boxes: the wrong-password, success and broken-connection boxes;
/// a read-back, which the window never asks for, shows nothing. The success box says the router is restarting when
/// `scriptReboots`, and that the values take effect at its next restart otherwise. Returns what the dialogue is to
/// do next, Stop after a broken connection.
DialogueListener::Next showOutcomeBox(MessageBoxes &boxes, DialogueOutcome outcome, bool scriptReboots);
