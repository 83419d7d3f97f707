/*
 * Tests settings against the WAN limit, then the VLAN ID limit, and reports the first one broken.
 */
#include "SettingsCheck.h"

#include "CommandScript.h"
#include "VlanIds.h"

std::optional<SettingsRefusal> checkSettings(const TWanSettings &settings)
{
    const int total = vlanWanTotal(settings);
    // Exactly kMaxWans passes, the same bound BuildApplyScript applies.
    if (total > kMaxWans)
        return SettingsRefusal { SettingsRefusal::Kind::TooManyWans, -1, total };
    if (const std::optional<int> row = vlanRowPastLastId(settings))
        return SettingsRefusal { SettingsRefusal::Kind::VlanIdsPastLast, *row, total };
    return std::nullopt;
}
