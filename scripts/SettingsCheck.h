#pragma once

#include "WanSettings.h"

#include <optional>

/// Why the apply refuses a set of settings, as data: the window and the terminal program word it each their own way.
struct SettingsRefusal
{
    enum class Kind {
        TooManyWans, ///< the enabled VLAN rows ask for more than kMaxWans WANs in all
        VlanIdsPastLast, ///< an enabled VLAN row's IDs run past kMaxVlanId
    };
    Kind kind = Kind::TooManyWans;
    int row = -1; ///< the VLAN row (0..2) whose IDs run past kMaxVlanId for VlanIdsPastLast; -1 otherwise
    int total = 0; ///< the WANs the enabled VLAN rows ask for (vlanWanTotal), whichever the kind

    bool operator==(const SettingsRefusal &) const = default;
};

/// Why the apply refuses `settings`, or nothing when it takes them, and then BuildApplyScript accepts them too. More
/// than kMaxWans VLAN WANs in all is named first; otherwise the first enabled VLAN row whose IDs pass kMaxVlanId.
std::optional<SettingsRefusal> checkSettings(const TWanSettings &settings);
