/*
 * Checks enabled VLAN rows in order against the ID limit.
 */
#include "VlanIds.h"

std::optional<int> vlanRowPastLastId(const TWanSettings &settings)
{
    for (int index = 0; index < kVlanRows; ++index) {
        const VlanRow &row = settings.vlan[static_cast<std::size_t>(index)];
        // The first ID counts too: from 4090, 5 IDs fit, 6 do not.
        if (row.enabled && row.firstId + row.count - 1 > kMaxVlanId)
            return index;
    }
    return std::nullopt;
}
