#pragma once

#include "MessageBoxes.h"
#include "RouterDialogue.h"
#include "RouterMessages.h"
#include "SettingsCheck.h"

#include <string>

/// Shows what the dialogue reports as the window's boxes: the wrong-password, success and broken-connection boxes;
/// the outcomes of reading and reading back show nothing (the read button shows its own viewer). The success box says
/// the router is restarting when `scriptReboots`, and that the values take effect at its next restart otherwise.
void showOutcomeBox(MessageBoxes &boxes, DialogueOutcome outcome, bool scriptReboots);

/// The window's warning for `refusal` of `settings` (checkSettings): the total the VLAN rows ask for, or the row as the
/// window counts it (from 1) with its adapter and its first and last VLAN ID.
std::string refusalText(const SettingsRefusal &refusal, const TWanSettings &settings);
