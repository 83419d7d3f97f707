/*
 * Builds the nvram key names of a WAN layout and answers questions about a key from its position
 * in one shared list, so the lookups depend on that list's order.
 */
#include "LayoutKeys.h"

#include "CommandScript.h"

#include <algorithm>

std::string interfaceKey(int wan)
{
    return wan == 0 ? "wan_ifname" : "wan" + std::to_string(wan) + "_ifname";
}

std::string macKey(int wan)
{
    return wan == 0 ? "mac_wan" : "mac" + std::to_string(wan) + "_wan";
}

const std::vector<std::string> &layoutKeys()
{
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> list { "jhl_vlan" };
        for (int wan = 0; wan < kMaxWans; ++wan)
            list.push_back(interfaceKey(wan));
        for (int wan = 0; wan < kMaxWans; ++wan)
            list.push_back(macKey(wan));
        return list;
    }();
    return keys;
}

bool isMacKey(std::string_view key)
{
    const auto &keys = layoutKeys();
    // The MAC keys are the list's last kMaxWans entries; a key appended after them would shift
    // this range.
    return std::find(keys.end() - kMaxWans, keys.end(), key) != keys.end();
}

std::string factoryValue(std::string_view key)
{
    const auto &keys = layoutKeys();
    const auto interfaces = keys.begin() + 1;
    const auto it = std::find(interfaces, interfaces + kMaxWans, key);
    if (it == interfaces + kMaxWans)
        return {};
    // The offset is the WAN number: wan_ifname at 0 gives eth1, wan63_ifname at 63 gives eth64.
    return "eth" + std::to_string(it - interfaces + 1);
}
