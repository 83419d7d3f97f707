/*
 * Checks how WAN settings become the router's command lines: one VLAN map, interface lines with
 * optional MAC lines, then a commit and an optional reboot. Most tests start from blank(), switch
 * on a few rows and compare the lines that applied() returns by position, so a change in line
 * order breaks many of them at once. Tests about refusal or reuse call BuildApplyScript on their
 * own CommandScript, since what stays in it matters there. The rest cover the default script, the
 * text helpers and the random MAC generator.
 */
#include "CommandScript.h"

#include "ScriptText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>
#include <set>

using ::testing::ElementsAre;

namespace {

// The whole string matches an ECMAScript regular expression. GoogleTest's own regular expressions are not the same
// on every system (the simple form it uses on Windows has no groups or repeats).
MATCHER_P(MatchesRegex, pattern, std::string(negation ? "doesn't match " : "matches ") + pattern)
{
    return std::regex_match(arg, std::regex(pattern));
}

// A settings record with every row off and no options, for tests that switch on just what they need.
TWanSettings blank()
{
    // The rows keep their own defaults, and tests below lean on them: the first row starts on eth1
    // and the third on eth3, with IDs counted from 1.
    TWanSettings s;
    s.randomMac = false;
    s.reboot = false;
    return s;
}

// Builds into a fresh script each time, so nothing carries over between two calls in one test. The
// check is an EXPECT because a fatal assertion cannot be used in a function that returns a value.
std::vector<std::string> applied(const TWanSettings &s)
{
    CommandScript script;
    EXPECT_TRUE(BuildApplyScript(s, script).accepted);
    return script.slCmd;
}

// The digits are optional because the first WAN's key carries no number: mac_wan, then mac1_wan,
// mac2_wan and so on.
const char *kMacLine = R"(nvram set mac[0-9]*_wan="00(:[0-9A-F][0-9A-F]){5}")";

} // namespace

// The arguments are adapter, first ID and count, so (2, 100, 2) lists 100 and 101. The closing <
// belongs to the entry itself, which lets the entries of several rows be joined with nothing
// between them.
TEST(VlanEntry, ListsIdsAscending)
{
    EXPECT_EQ("eth1|1,2,3<", VlanEntry(1, 1, 3));
    EXPECT_EQ("eth2|100,101<", VlanEntry(2, 100, 2));
    EXPECT_EQ("eth1|7<", VlanEntry(1, 7, 1));
    EXPECT_EQ("eth8|4096,4097<", VlanEntry(8, 4096, 2));
}

// Ten lines come from one map, three interface and MAC pairs, one mixed row without a MAC, the
// commit and the reboot. The VLAN row fills slots 0 to 2 and the mixed row names slot 4 itself, so
// slot 3 gets no line.
TEST(ApplyScript, WorkedExample)
{
    TWanSettings s; // window defaults: MAC and reboot ticked
    s.vlan[0].enabled = true;
    s.vlan[0].eth = 1;
    s.vlan[0].firstId = 1;
    s.vlan[0].count = 3;
    s.mixed[0].enabled = true;
    s.mixed[0].eth = 4; // 网卡4
    s.mixed[0].wanSlot = 4; // 广域网5
    CommandScript script;
    ASSERT_TRUE(BuildApplyScript(s, script).accepted);

    const auto &l = script.slCmd;
    ASSERT_EQ(10u, l.size());
    EXPECT_EQ("nvram set jhl_vlan=\"eth1|1,2,3<\"", l[0]);
    EXPECT_EQ("nvram set wan_ifname=\"eth1.1\"", l[1]);
    EXPECT_THAT(l[2], MatchesRegex(R"(nvram set mac_wan="00(:[0-9A-F][0-9A-F]){5}")"));
    EXPECT_EQ("nvram set wan1_ifname=\"eth1.2\"", l[3]);
    EXPECT_THAT(l[4], MatchesRegex(R"(nvram set mac1_wan="00(:[0-9A-F][0-9A-F]){5}")"));
    EXPECT_EQ("nvram set wan2_ifname=\"eth1.3\"", l[5]);
    EXPECT_THAT(l[6], MatchesRegex(R"(nvram set mac2_wan="00(:[0-9A-F][0-9A-F]){5}")"));
    EXPECT_EQ("nvram set wan4_ifname=\"eth4\"", l[7]);
    EXPECT_EQ("nvram commit", l[8]);
    EXPECT_EQ("reboot", l[9]);
    // The list and the single text must describe the same script.
    EXPECT_EQ(textForm(l), script.sCode);

    s.vlan[0].vlan1 = true;
    EXPECT_EQ("nvram set wan_ifname=\"eth1\"", applied(s)[1]);
}

TEST(ApplyScript, NothingEnabledGivesEmptyMap)
{
    auto s = blank();
    EXPECT_THAT(applied(s), ElementsAre("nvram set jhl_vlan=\"\"", "nvram commit"));
    s.reboot = true;
    EXPECT_THAT(applied(s), ElementsAre("nvram set jhl_vlan=\"\"", "nvram commit", "reboot"));
}

// WAN numbers count the interfaces produced so far, not the rows: the first row is off, so the
// second takes wan and wan1 and the third goes on at wan2.
TEST(ApplyScript, NumberingRunsOnAcrossRows)
{
    auto s = blank();
    s.randomMac = true;
    s.vlan[1].enabled = true;
    s.vlan[1].eth = 2;
    s.vlan[1].firstId = 100;
    s.vlan[1].count = 2;
    s.vlan[2].enabled = true;
    s.vlan[2].eth = 3;
    s.vlan[2].firstId = 7;
    s.vlan[2].count = 1;
    const auto l = applied(s);
    ASSERT_EQ(8u, l.size());
    EXPECT_EQ("nvram set jhl_vlan=\"eth2|100,101<eth3|7<\"", l[0]);
    EXPECT_EQ("nvram set wan_ifname=\"eth2.100\"", l[1]);
    EXPECT_THAT(l[2], MatchesRegex("nvram set mac_wan=.*"));
    EXPECT_EQ("nvram set wan1_ifname=\"eth2.101\"", l[3]);
    EXPECT_THAT(l[4], MatchesRegex("nvram set mac1_wan=.*"));
    EXPECT_EQ("nvram set wan2_ifname=\"eth3.7\"", l[5]);
    EXPECT_THAT(l[6], MatchesRegex("nvram set mac2_wan=.*"));
    EXPECT_EQ("nvram commit", l[7]);
}

TEST(ApplyScript, SixtyFourAcceptedSixtyFiveRefusedLeavingPreviousScript)
{
    auto s = blank();
    s.randomMac = true;
    s.vlan[0].enabled = s.vlan[1].enabled = s.vlan[2].enabled = true;
    // 24 + 24 + 16 makes exactly the 64 that is still accepted.
    s.vlan[0].count = 24;
    s.vlan[1].count = 24;
    s.vlan[2].count = 16;
    CommandScript script;
    const auto ok = BuildApplyScript(s, script);
    ASSERT_TRUE(ok.accepted);
    EXPECT_EQ(64, ok.total);
    // One map line, 64 interface and MAC pairs and the commit give 130 lines. The interface line
    // of slot w sits at 1 + 2w, so slot 63 is at 127 and its MAC at 128.
    ASSERT_EQ(1u + 64 * 2 + 1, script.slCmd.size());
    EXPECT_EQ("nvram set wan63_ifname=\"eth3.16\"", script.slCmd[127]);
    EXPECT_THAT(script.slCmd[128], MatchesRegex("nvram set mac63_wan=.*"));

    // A refused build must leave both the list and the text as the last accepted build made them,
    // so a copy is kept to compare with.
    const CommandScript before = script;
    s.vlan[2].count = 17;
    s.mixed[0].enabled = true; // mixed rows are not counted
    const auto refused = BuildApplyScript(s, script);
    EXPECT_FALSE(refused.accepted);
    EXPECT_EQ(65, refused.total);
    EXPECT_EQ(before.slCmd, script.slCmd);
    EXPECT_EQ(before.sCode, script.sCode);

    // A disabled row's count is not part of the total.
    s.vlan[2].enabled = false;
    // Only the first row still counts, which gives 64 again; the ticked mixed row adds nothing to
    // that.
    s.vlan[0].count = s.vlan[1].count = 64;
    s.vlan[1].enabled = false;
    EXPECT_TRUE(BuildApplyScript(s, script).accepted);
}

// 64 + 64 is over the limit, and with no earlier build to keep, both forms of the script stay
// empty.
TEST(ApplyScript, RefusalBeforeFirstBuildLeavesTextEmpty)
{
    auto s = blank();
    s.vlan[0].enabled = s.vlan[1].enabled = true;
    s.vlan[0].count = s.vlan[1].count = 64;
    CommandScript script;
    EXPECT_FALSE(BuildApplyScript(s, script).accepted);
    EXPECT_TRUE(script.slCmd.empty());
    EXPECT_TRUE(script.sCode.empty());
}

TEST(ApplyScript, Vlan1Mode)
{
    struct Case
    {
        const char *name;
        int firstId;
        int count;
        std::vector<std::string> interfaces;
    };
    const Case cases[] = {
        { "first id 1: only VLAN 1 goes untagged", 1, 2, { "eth1", "eth1.2" } },
        { "first id 2: nothing changes", 2, 2, { "eth1.2", "eth1.3" } },
        { "eth1.10 and eth1.11 untouched", 10, 2, { "eth1.10", "eth1.11" } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto s = blank();
        s.vlan[0].enabled = true;
        s.vlan[0].vlan1 = true;
        s.vlan[0].firstId = c.firstId;
        s.vlan[0].count = c.count;
        const auto l = applied(s);
        ASSERT_EQ(4u, l.size());
        // The map lists the real IDs whether or not VLAN1 is ticked; only the interface value
        // loses its .1.
        EXPECT_EQ("nvram set jhl_vlan=\"" + VlanEntry(1, c.firstId, c.count) + "\"", l[0]);
        EXPECT_EQ("nvram set wan_ifname=\"" + c.interfaces[0] + "\"", l[1]);
        EXPECT_EQ("nvram set wan1_ifname=\"" + c.interfaces[1] + "\"", l[2]);
    }
}

// The tick works by adapter, not by row. The second row shares eth2 with the ticked first row, so
// its ID 1 goes untagged even though the first row is off, while eth3 keeps eth3.1.
TEST(ApplyScript, Vlan1ModeCountsTickOfDisabledRowAndItsAdapter)
{
    auto s = blank();
    s.vlan[0].enabled = false;
    s.vlan[0].vlan1 = true; // row 1 is off but its box stays ticked; its adapter is 网卡2
    s.vlan[0].eth = 2;
    s.vlan[1].enabled = true;
    s.vlan[1].eth = 2;
    s.vlan[1].firstId = 1;
    s.vlan[1].count = 1;
    s.vlan[2].enabled = true;
    s.vlan[2].eth = 3; // eth3 has no VLAN1 tick
    s.vlan[2].firstId = 1;
    s.vlan[2].count = 1;
    const auto l = applied(s);
    EXPECT_EQ("nvram set wan_ifname=\"eth2\"", l[1]);
    EXPECT_EQ("nvram set wan1_ifname=\"eth3.1\"", l[2]);
}

// The search text ends in a quote, so eth1.10 is not cut to eth10 and the last line, which has no
// quote, stays. Matching ignores case, but the replacement goes in as written, turning ETH1.1 into
// eth1.
TEST(ApplyScript, Vlan1RewriteIgnoresCaseAndNeedsTheClosingQuote)
{
    std::vector<std::string> lines { "x=\"ETH1.1\"", "x=\"eth1.10\"", "x=\"Eth1.1\" y", "eth1.1" };
    rewriteIgnoringCase(lines, "eth1.1\"", "eth1\"");
    EXPECT_THAT(lines, ElementsAre("x=\"eth1\"", "x=\"eth1.10\"", "x=\"eth1\" y", "eth1.1"));
}

// The builder applies the VLAN1 rule to each value apart; on the script's lines, where the closing quote marks where
// a value ends, the rule reads the same: eth1.1 goes untagged, eth1.10 to eth1.12, the map and the other adapter stay.
TEST(ApplyScript, Vlan1RuleOnTheValuesReadsAsOnTheLines)
{
    auto s = blank();
    s.vlan[0].enabled = true;
    s.vlan[0].eth = 1;
    s.vlan[0].count = 12;
    s.vlan[1].enabled = true;
    s.vlan[1].eth = 2;
    s.vlan[1].firstId = 1;
    s.vlan[1].count = 3;
    s.mixed[0].enabled = true;
    s.mixed[0].eth = 1;
    // The two VLAN rows fill slots 0 to 14 (12 + 3), so slot 20 does not collide with them.
    s.mixed[0].wanSlot = 20;
    // Built with the tick off and then rewritten as text, to compare with a build that has the
    // tick on. This works only because blank() leaves random MACs off; otherwise the two builds
    // would differ in their addresses.
    std::vector<std::string> expected = applied(s);
    rewriteIgnoringCase(expected, "eth1.1\"", "eth1\"");
    s.vlan[0].vlan1 = true;
    const std::vector<std::string> lines = applied(s);
    EXPECT_EQ(expected, lines);
    EXPECT_EQ("nvram set wan_ifname=\"eth1\"", lines[1]);
}

TEST(ApplyScript, Vlan1RewriteRunsBeforeMixedRows)
{
    // A mixed row is appended after the rewrite and so keeps its adapter name as it is.
    auto s = blank();
    s.vlan[0].enabled = true;
    s.vlan[0].vlan1 = true;
    s.vlan[0].count = 1;
    s.mixed[0].enabled = true;
    s.mixed[0].eth = 1;
    s.mixed[0].wanSlot = 3;
    const auto l = applied(s);
    EXPECT_THAT(l,
                ElementsAre("nvram set jhl_vlan=\"eth1|1<\"", "nvram set wan_ifname=\"eth1\"",
                            "nvram set wan3_ifname=\"eth1\"", "nvram commit"));
}

// Mixed rows come out in row order, each under the slot it names. Slot 0 gives the unnumbered
// wan_ifname key, and 63 is the number of the last slot when all 64 are used.
TEST(ApplyScript, MixedRowOnSlotZeroBecomesFirstWanKey)
{
    auto s = blank();
    s.mixed[1].enabled = true;
    s.mixed[1].eth = 7;
    s.mixed[1].wanSlot = 0;
    s.mixed[4].enabled = true;
    s.mixed[4].eth = 15;
    s.mixed[4].wanSlot = 63;
    s.randomMac = true; // mixed rows get no MAC line
    EXPECT_THAT(applied(s),
                ElementsAre("nvram set jhl_vlan=\"\"", "nvram set wan_ifname=\"eth7\"",
                            "nvram set wan63_ifname=\"eth15\"", "nvram commit"));
}

// IDs are neither cut off nor wrapped: ten from 4090 run to 4099, in the map as well as in the
// interface values.
TEST(ApplyScript, VlanIdsMayPass4096)
{
    auto s = blank();
    s.vlan[0].enabled = true;
    s.vlan[0].eth = 8;
    s.vlan[0].firstId = 4090;
    s.vlan[0].count = 10;
    const auto l = applied(s);
    ASSERT_EQ(12u, l.size());
    EXPECT_EQ("nvram set jhl_vlan=\"eth8|4090,4091,4092,4093,4094,4095,4096,4097,4098,4099<\"", l[0]);
    EXPECT_EQ("nvram set wan_ifname=\"eth8.4090\"", l[1]);
    EXPECT_EQ("nvram set wan9_ifname=\"eth8.4099\"", l[10]);
}

TEST(ApplyScript, MacLinesFollowEachInterfaceLineWithFreshAddresses)
{
    auto s = blank();
    s.randomMac = true;
    s.vlan[0].enabled = true;
    s.vlan[0].count = 64;
    const auto l = applied(s);
    std::set<std::string> macs;
    for (int w = 0; w < 64; ++w) {
        // After the map, each slot takes two lines with the MAC second, so slot w has its MAC at 2
        // + 2w.
        const std::string &mac = l[2 + 2 * w];
        EXPECT_THAT(mac, MatchesRegex(kMacLine));
        // Only the quoted address goes into the set. With the key left in, every line would differ
        // and a repeated address would go unnoticed.
        macs.insert(mac.substr(mac.find('"')));
    }
    EXPECT_EQ(64u, macs.size());
}

// One map line, 64 interface lines and the commit make 66. Slot n gets adapter n + 1, so wan63 is
// on eth64, and no MAC lines are written.
TEST(DefaultScript, SixtySixOrSixtySevenLines)
{
    CommandScript script;
    BuildDefaultScript(false, script);
    ASSERT_EQ(66u, script.slCmd.size());
    EXPECT_EQ("nvram set jhl_vlan=\"\"", script.slCmd[0]);
    EXPECT_EQ("nvram set wan_ifname=\"eth1\"", script.slCmd[1]);
    EXPECT_EQ("nvram set wan1_ifname=\"eth2\"", script.slCmd[2]);
    EXPECT_EQ("nvram set wan63_ifname=\"eth64\"", script.slCmd[64]);
    EXPECT_EQ("nvram commit", script.slCmd[65]);
    EXPECT_EQ(textForm(script.slCmd), script.sCode);

    // The same object is used again, so 67 lines also show that a build replaces the earlier lines
    // instead of adding to them.
    BuildDefaultScript(true, script);
    ASSERT_EQ(67u, script.slCmd.size());
    EXPECT_EQ("reboot", script.slCmd[66]);
    EXPECT_TRUE(script.sCode.ends_with("nvram commit\r\nreboot\r\n"));
}

// CR LF counts as one line end, and a lone CR or LF also splits. An end after the last line adds
// no empty line, but an empty line in the middle is kept.
TEST(TextForm, CrLfAfterEveryLineAndReloadSplitsAnyLineEnd)
{
    EXPECT_EQ("a\r\nb\r\n", textForm({ "a", "b" }));
    EXPECT_EQ("", textForm({}));
    EXPECT_THAT(loadText("a\r\nb\r\n"), ElementsAre("a", "b"));
    EXPECT_THAT(loadText("a\rb\nc"), ElementsAre("a", "b", "c"));
    EXPECT_THAT(loadText("a\r\n\r\nb"), ElementsAre("a", "", "b"));
    EXPECT_TRUE(loadText("").empty());
}

TEST(RandomMac, FormAndRange)
{
    const std::regex form("00(:[0-9A-F]{2}){5}");
    std::set<std::string> seen;
    for (int i = 0; i < 20000; ++i) {
        const auto mac = RandomMac();
        // Six pairs of digits and five colons make 17 characters.
        ASSERT_EQ(17u, mac.size());
        ASSERT_TRUE(std::regex_match(mac, form)) << mac;
        // No pair may be FF, which the form above would let through.
        ASSERT_EQ(std::string::npos, mac.find("FF")) << mac;
        seen.insert(mac);
    }
    // Chance repeats are allowed for: up to nine of the 20000 addresses may be duplicates.
    EXPECT_GT(seen.size(), 19990u);
}
