#include "KeptMacs.h"

#include "CommandScript.h"

#include <gtest/gtest.h>

namespace {

TEST(KeptMacs, OnlyAWellFormedAddressCountsAsHeld)
{
    const std::pair<const char *, bool> cases[] = {
        { "00:3A:0F:C2:7E:19", true },  { "00:3a:0f:c2:7e:19", true },   { "", false },
        { "00:3A:0F:C2:7E", false },    { "00:3A:0F:C2:7E:199", false }, { "00-3A-0F-C2-7E-19", false },
        { "00:3A:0F:C2:7E:1G", false }, { "00:3A:0F\":C2:7E", false },   { "$(reboot)AA:BB:CC", false },
    };
    for (const auto &[value, held] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(held, holdsMac(value));
    }
}

// WAN 0 holds an address (kept byte for byte, letter case too), WAN 1 holds something that is no address and WAN 2
// holds nothing: both get the script's fresh draw. Every other line stays as it was.
TEST(KeptMacs, HeldAddressesReplaceTheDrawAndTheRestStay)
{
    const CommandScript script = makeScript({ { "jhl_vlan", "eth1|1,2,3<" },
                                              { "wan_ifname", "eth1.1" },
                                              { "mac_wan", "00:11:11:11:11:11" },
                                              { "wan1_ifname", "eth1.2" },
                                              { "mac1_wan", "00:22:22:22:22:22" },
                                              { "wan2_ifname", "eth1.3" },
                                              { "mac2_wan", "00:33:33:33:33:33" } },
                                            Quoting::Double, true);
    const std::vector<ReadValue> held = {
        { "mac_wan", "00:ab:CD:01:02:03" },
        { "mac1_wan", "x\"; reboot; \"" },
        { "mac2_wan", "" },
        { "wan_ifname", "eth9" },
    };
    CommandScript expected = script;
    expected.sets[2].value = "00:ab:CD:01:02:03";
    render(expected);
    EXPECT_EQ("nvram set mac_wan=\"00:ab:CD:01:02:03\"", expected.slCmd[2]);

    const CommandScript kept = keepHeldMacs(script, held);
    EXPECT_EQ(expected.slCmd, kept.slCmd);
    EXPECT_EQ(expected.sCode, kept.sCode);
}

TEST(KeptMacs, PlanCountsOnlyTheWansWithoutAnAddress)
{
    const std::vector<NvramValue> planned = {
        { "jhl_vlan", "eth1|1,2<" }, { "wan_ifname", "eth1.1" },          { "mac_wan", "00:11:11:11:11:11" },
        { "wan1_ifname", "eth1.2" }, { "mac1_wan", "00:22:22:22:22:22" },
    };
    // Every WAN holds an address: up to date, although the draw differs from what is held.
    const std::vector<ReadValue> allHeld = {
        { "jhl_vlan", "eth1|1,2<" }, { "wan_ifname", "eth1.1" },          { "mac_wan", "00:AA:AA:AA:AA:AA" },
        { "wan1_ifname", "eth1.2" }, { "mac1_wan", "00:BB:BB:BB:BB:BB" },
    };
    EXPECT_TRUE(planKeepingMacs(planned, allHeld).upToDate());

    // A WAN added to the layout: its interface changes and it alone gets an address drawn.
    const std::vector<ReadValue> oneWan = {
        { "jhl_vlan", "eth1|1<" }, { "wan_ifname", "eth1.1" }, { "mac_wan", "00:AA:AA:AA:AA:AA" },
        { "wan1_ifname", "eth2" }, { "mac1_wan", "" },
    };
    const Plan plan = planKeepingMacs(planned, oneWan);
    const std::vector<Difference> changes
        = { { "jhl_vlan", "eth1|1,2<", "eth1|1<" }, { "wan1_ifname", "eth1.2", "eth2" } };
    EXPECT_EQ(changes, plan.changes);
    EXPECT_EQ(1, plan.freshMacs);
}

} // namespace
