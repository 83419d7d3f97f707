/*
 * Checks planChanges, which compares the values planned for the router with the values read from
 * it. The Plan it returns lists the differing keys, counts the MAC addresses that will be drawn
 * anew, and says whether nothing is left to do. The last argument tells whether the MACs are
 * random.
 */
#include "PlanChanges.h"

#include <gtest/gtest.h>

TEST(PlanChanges, ListsEveryKeyThatWouldChange)
{
    const std::vector<NvramValue> planned = {
        { "jhl_vlan", "eth1|1,2<" }, { "wan_ifname", "eth1.1" }, { "mac_wan", "00:11:22:33:44:55" },
        { "wan1_ifname", "eth1.2" }, { "wan2_ifname", "" },
    };
    const std::vector<ReadValue> current = {
        { "jhl_vlan", "eth1|1,2<" },     { "wan_ifname", "eth1" }, { "mac_wan", "00:11:22:33:44:55" },
        { "wan1_ifname", std::nullopt }, { "wan2_ifname", "" },
    };
    // Of the five keys, wan_ifname differs and wan1_ifname was read without a value, so both are
    // listed, in planned order. Planned empty and read as empty, wan2_ifname is no change.
    const Plan plan = planChanges(planned, current, false);
    EXPECT_EQ(plan.changes,
              (std::vector<Difference> {
                  { "wan_ifname", "eth1.1", "eth1" },
                  { "wan1_ifname", "eth1.2", std::nullopt },
              }));
    EXPECT_EQ(plan.freshMacs, 0);
    EXPECT_FALSE(plan.upToDate());

    // A key the read did not include counts as unknown, so as a change.
    EXPECT_EQ(planChanges({ { "other", "" } }, current, false).changes,
              (std::vector<Difference> { { "other", "", std::nullopt } }));
}

TEST(PlanChanges, RandomMacsAreFreshDrawsNeverUpToDate)
{
    const std::vector<NvramValue> planned = {
        { "wan_ifname", "eth1.1" },
        { "mac_wan", "00:11:22:33:44:55" },
        { "mac63_wan", "00:AA:22:33:44:55" },
    };
    const std::vector<ReadValue> current = {
        { "wan_ifname", "eth1.1" },
        { "mac_wan", "00:11:22:33:44:55" },
        { "mac63_wan", "" },
    };
    // With random MACs both MAC keys count as fresh, whether the router's value matches (mac_wan)
    // or not (mac63_wan), and neither appears in changes.
    const Plan random = planChanges(planned, current, true);
    EXPECT_EQ(random.changes, std::vector<Difference> {});
    EXPECT_EQ(random.freshMacs, 2);
    EXPECT_FALSE(random.upToDate());

    const Plan fixed = planChanges(planned, current, false);
    EXPECT_EQ(fixed.changes, (std::vector<Difference> { { "mac63_wan", "00:AA:22:33:44:55", "" } }));
    EXPECT_EQ(fixed.freshMacs, 0);

    // Without a MAC key in the plan, the random flag alone does not keep it from being up to date.
    EXPECT_TRUE(planChanges({ { "wan_ifname", "eth1.1" } }, current, true).upToDate());
}
