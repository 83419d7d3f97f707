#include "VlanIds.h"

std::optional<int> vlanRowPastLastId(const TWanSettings &settings)
{
    for (int index = 0; index < kVlanRows; ++index) {
        const VlanRow &row = settings.vlan[static_cast<std::size_t>(index)];
        if (row.enabled && row.firstId + row.count - 1 > kMaxVlanId)
            return index;
    }
    return std::nullopt;
}

std::string vlanIdsTooHighText(const TWanSettings &settings, int index)
{
    const VlanRow &row = settings.vlan[static_cast<std::size_t>(index)];
    const std::string last = std::to_string(row.firstId + row.count - 1);
    const std::string ids = row.count == 1 ? last : std::to_string(row.firstId) + "至" + last;
    return "VLAN ID最大为" + std::to_string(kMaxVlanId) + "，第" + std::to_string(index + 1) + "行（网卡"
        + std::to_string(row.eth) + "）的VLAN为" + ids + "，已经超过，请重设！";
}
