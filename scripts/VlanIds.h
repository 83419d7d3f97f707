#pragma once

#include "WanSettings.h"

#include <optional>
#include <string>

/// The last VLAN ID IEEE 802.1Q allows (4095 is reserved); a row's IDs run from its first ID upward and must end here.
inline constexpr int kMaxVlanId = 4094;

/// The first enabled VLAN row (0..2) whose IDs run past kMaxVlanId; nothing when every enabled row stays within it.
std::optional<int> vlanRowPastLastId(const TWanSettings &settings);
