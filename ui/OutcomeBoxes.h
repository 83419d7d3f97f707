#pragma once

#include "MessageBoxes.h"
#include "RouterDialogue.h"
#include "SettingsCheck.h"
#include "WindowTexts.h"

#include <initializer_list>
#include <string>
#include <string_view>

/// `format` (a WindowTexts text) with %1..%9 replaced by `args` in order; a % followed by anything else stays as it is.
std::string filled(std::string_view format, std::initializer_list<std::string> args);

/// Shows what the dialogue reports as the window's boxes: the wrong-password, success and broken-connection boxes;
/// the outcomes of reading and reading back show nothing (the read button shows its own viewer). The success box says
/// the router is restarting when `scriptReboots`, and that the values take effect at its next restart otherwise.
void showOutcomeBox(MessageBoxes &boxes, DialogueOutcome outcome, bool scriptReboots);

/// The window's warning for `refusal` of `settings` (checkSettings): the total the VLAN rows ask for, or the row as the
/// window counts it (from 1) with its adapter and its first and last VLAN ID.
std::string refusalText(const SettingsRefusal &refusal, const TWanSettings &settings);
