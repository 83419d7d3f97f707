/*
 * Pins the order of the 129 layout keys, the values derived from a key's name, and the default
 * script's agreement with them. WAN n has its interface key at index 1 + n, its MAC key at 65 + n
 * and the factory interface eth(n + 1).
 */
#include "LayoutKeys.h"

#include "CommandScript.h"

#include <gtest/gtest.h>
#include <set>

TEST(LayoutKeys, OrderAndCount)
{
    const std::vector<std::string> &keys = layoutKeys();
    // Fatal on a mismatch, because the fixed indexes below would read past the end of a shorter
    // list.
    ASSERT_EQ(keys.size(), 129u);
    EXPECT_EQ(keys[0], "jhl_vlan");
    EXPECT_EQ(keys[1], "wan_ifname");
    EXPECT_EQ(keys[2], "wan1_ifname");
    EXPECT_EQ(keys[64], "wan63_ifname");
    EXPECT_EQ(keys[65], "mac_wan");
    EXPECT_EQ(keys[66], "mac1_wan");
    EXPECT_EQ(keys[128], "mac63_wan");
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
}

TEST(LayoutKeys, FactoryAssignmentAndMacKeys)
{
    // Numbers past 63 and unknown names give an empty value and false, just as jhl_vlan does, so
    // an empty value doesn't prove a key unknown.
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        { "jhl_vlan", "", false },          { "wan_ifname", "eth1", false }, { "wan1_ifname", "eth2", false },
        { "wan63_ifname", "eth64", false }, { "mac_wan", "", true },         { "mac63_wan", "", true },
        { "wan64_ifname", "", false },      { "mac64_wan", "", false },      { "lan_ifname", "", false },
    };
    for (const auto &[key, factory, mac] : cases) {
        SCOPED_TRACE(key);
        EXPECT_EQ(factoryValue(key), factory);
        EXPECT_EQ(isMacKey(key), mac);
    }
}

TEST(LayoutKeys, DefaultScriptSetsTheFactoryInterfaces)
{
    // The restore-defaults script and the factory assignment must agree, or a plan after a restore is never up to
    // date.
    CommandScript script;
    BuildDefaultScript(false, script);
    // Command 0 sets jhl_vlan, so WAN n is at n + 1; at() throws if the script is too short.
    for (int wan = 0; wan < kMaxWans; ++wan)
        EXPECT_EQ(script.slCmd.at(std::size_t(wan) + 1),
                  "nvram set " + interfaceKey(wan) + "=\"" + factoryValue(interfaceKey(wan)) + "\"");
    EXPECT_EQ(script.slCmd.at(0), "nvram set jhl_vlan=\"" + factoryValue("jhl_vlan") + "\"");
}
