#include "LayoutKeys.h"

#include "CommandScript.h"

#include <algorithm>

std::string InterfaceKey(int wan)
{
    return wan == 0 ? "wan_ifname" : "wan" + std::to_string(wan) + "_ifname";
}

std::string MacKey(int wan)
{
    return wan == 0 ? "mac_wan" : "mac" + std::to_string(wan) + "_wan";
}

const std::vector<std::string> &LayoutKeys()
{
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> list { "jhl_vlan" };
        for (int wan = 0; wan < kMaxWans; ++wan)
            list.push_back(InterfaceKey(wan));
        for (int wan = 0; wan < kMaxWans; ++wan)
            list.push_back(MacKey(wan));
        return list;
    }();
    return keys;
}

bool IsMacKey(std::string_view key)
{
    const auto &keys = LayoutKeys();
    return std::find(keys.end() - kMaxWans, keys.end(), key) != keys.end();
}

std::string FactoryValue(std::string_view key)
{
    const auto &keys = LayoutKeys();
    const auto interfaces = keys.begin() + 1;
    const auto it = std::find(interfaces, interfaces + kMaxWans, key);
    if (it == interfaces + kMaxWans)
        return {};
    return "eth" + std::to_string(it - interfaces + 1);
}
