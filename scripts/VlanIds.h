#pragma once

#include "WanSettings.h"

#include <optional>
#include <string>

/// The last VLAN ID IEEE 802.1Q allows (4095 is reserved); a row's IDs run from its first ID upward and must end here.
inline constexpr int kMaxVlanId = 4094;

/// The first enabled VLAN row (0..2) whose IDs run past kMaxVlanId; nothing when every enabled row stays within it.
std::optional<int> vlanRowPastLastId(const TWanSettings &settings);

/// The window's warning for VLAN row `index` (0..2) of `settings`, whose IDs pass kMaxVlanId: the row as the window
/// counts it (from 1), its adapter and its first and last ID. Only the window's old refusal path uses it; the window
/// words a refusal with refusalText (OutcomeBoxes.h) from checkSettings (SettingsCheck.h).
std::string vlanIdsTooHighText(const TWanSettings &settings, int index);
