/*
 * Pins the exact wording that RouterReport values turn into, once as operator text by textLine and
 * once as JSON by jsonLine. The tests fill reports by hand, so no router is contacted and no state
 * passes between them. The outcome picks the wording, and the other fields supply what follows it:
 * differences, values, a plan, a reason or a timeout. Whole strings are mostly compared, so a
 * change to spacing, key order or quoting in either form shows up here.
 */
#include "Report.h"

#include "LayoutKeys.h"

#include <gtest/gtest.h>

namespace {

// With differences the report lists them; with none it reads as a router that gave no answer, and
// only then does the timeout appear in the expected output. That is why the timeout may stay at 0
// in calls that pass differences.
RouterReport notVerified(std::vector<Difference> differences, int timeout = 0)
{
    RouterReport report;
    report.router = "10.0.0.7:2323";
    report.outcome = RouterReport::Outcome::NotVerified;
    report.differences = std::move(differences);
    report.timeoutSeconds = timeout;
    return report;
}

TEST(Report, VerifiedAndNotVerified)
{
    RouterReport verified;
    verified.router = "10.0.0.7:2323";
    verified.outcome = RouterReport::Outcome::Verified;
    EXPECT_TRUE(verified.succeeded());
    EXPECT_EQ("10.0.0.7:2323  verified", textLine(verified));
    EXPECT_EQ(R"({"router":"10.0.0.7:2323","outcome":"verified"})", jsonLine(verified));

    // The three entries cover three kinds of mismatch: an empty value read back, a value that
    // differs only in letter case, and no value at all. The empty value and the absent one must
    // stay distinguishable in both forms.
    const RouterReport differs = notVerified({ { "wan5_ifname", "eth1.6", "" },
                                               { "mac_wan", "00:3A:0F:C2:7E:19", "00:3a:0f:c2:7e:19" },
                                               { "jhl_vlan", "eth1|1,2<", std::nullopt } });
    EXPECT_FALSE(differs.succeeded());
    EXPECT_EQ(R"(10.0.0.7:2323  not verified: wan5_ifname sent "eth1.6", read back ""; )"
              R"(mac_wan sent "00:3A:0F:C2:7E:19", read back "00:3a:0f:c2:7e:19"; )"
              R"(jhl_vlan sent "eth1|1,2<", read back nothing)",
              textLine(differs));
    // The empty string becomes "" and std::nullopt becomes null, so a consumer of the JSON can
    // tell a key that is set to nothing from one that was not there.
    EXPECT_EQ(R"({"router":"10.0.0.7:2323","outcome":"not-verified","differences":[)"
              R"({"key":"wan5_ifname","sent":"eth1.6","readBack":""},)"
              R"({"key":"mac_wan","sent":"00:3A:0F:C2:7E:19","readBack":"00:3a:0f:c2:7e:19"},)"
              R"({"key":"jhl_vlan","sent":"eth1|1,2<","readBack":null}]})",
              jsonLine(differs));

    const RouterReport silent = notVerified({}, 30);
    EXPECT_EQ("10.0.0.7:2323  not verified: no answer within 30 s", textLine(silent));
    EXPECT_EQ(R"({"router":"10.0.0.7:2323","outcome":"not-verified","reason":"no answer","timeout":30})",
              jsonLine(silent));
    // The arguments are the total and the failures; the successes are derived, here 5 - 2 = 3. The
    // caller supplies the word for success.
    EXPECT_EQ("5 routers: 3 verified, 2 failed", summaryLine(5, 2, "verified"));
}

TEST(Report, ValuesReadBackCannotReachTheTerminalRaw)
{
    // An escape sequence, a C1 control, a line end, quotes and a character from a router that is not to be trusted:
    // controls are escaped, the text stays text. With a byte that is no UTF-8 the value shows as its bytes, so that
    // two values that differ never look alike.
    const RouterReport report = notVerified({ { "k", "v", "\x1b[2J\xc2\x9b\r\n\"\\\xc3\xa9" },
                                              { "m",
                                                "\xfe"
                                                "A",
                                                "\x1b[2J\xc2\x9b\r\n\"\\\xff\xc3\xa9" } });
    EXPECT_EQ("10.0.0.7:2323  not verified: k sent \"v\", read back \"\\u001b[2J\\u009b\\r\\n\\\"\\\\\xc3\xa9\"; "
              "m sent {\"hex\": \"fe41\"}, read back {\"hex\": \"1b5b324ac29b0d0a225cffc3a9\"}",
              textLine(report));
    EXPECT_NE(std::string::npos, jsonLine(report).find("\"readBack\":\"\\u001b[2J\\u009b\\r\\n\\\"\\\\\xc3\xa9\""));
    EXPECT_NE(std::string::npos,
              jsonLine(report).find(
                  R"({"key":"m","sent":{"hex": "fe41"},"readBack":{"hex": "1b5b324ac29b0d0a225cffc3a9"}})"));
}

// The read shows the VLAN map and only the WANs unlike the factory assignment; JSON holds every key, a value that is
// not UTF-8 as its bytes in hex.
TEST(Report, ReadShowsWhatIsNotTheFactoryAssignment)
{
    RouterReport report;
    report.router = "r1";
    report.outcome = RouterReport::Outcome::Read;
    // Starting from factory values for every key means that only the three entries changed below
    // can make a WAN appear in the text.
    for (const std::string &key : layoutKeys())
        report.values.push_back({ key, factoryValue(key) });
    report.values[0].value = "eth1|1,2<";
    report.values[6].value = "eth1.6"; // wan5_ifname
    // The map is at index 0, the 64 interface names at 1 to 64 and the MACs from 65, so WAN 5's
    // name is at 1 + 5 = 6 and mac1_wan at 65 + 1 = 66.
    report.values[64 + 2].value = "\xff\x01"; // mac1_wan
    EXPECT_TRUE(report.succeeded());
    // One changed half is enough to show a WAN with both its keys: wan1_ifname still has its
    // factory "eth2" but is printed because mac1_wan differs, and mac5_wan is printed empty beside
    // the changed wan5_ifname.
    EXPECT_EQ("r1  read\n"
              "  jhl_vlan \"eth1|1,2<\"\n"
              "  wan1_ifname \"eth2\", mac1_wan {\"hex\": \"ff01\"}\n"
              "  wan5_ifname \"eth1.6\", mac5_wan \"\"",
              textLine(report));
    const std::string json = jsonLine(report);
    EXPECT_EQ(0u,
              json.find(R"({"router":"r1","outcome":"read","values":{"jhl_vlan":"eth1|1,2<","wan_ifname":"eth1",)"));
    EXPECT_NE(std::string::npos, json.find(R"("mac1_wan":{"hex": "ff01"},"mac2_wan":"")"));
    EXPECT_NE(std::string::npos, json.find(R"("mac63_wan":""}})"));
}

TEST(Report, PlansAndTheOutcomesOfABackupAndAReboot)
{
    RouterReport plan;
    plan.router = "r1";
    plan.outcome = RouterReport::Outcome::Planned;
    // Each change is given as key, planned value, current value, while the output puts the current
    // value first: the first entry prints as "" -> "eth1|1<".
    plan.plan.changes = { { "jhl_vlan", "eth1|1<", "" }, { "wan_ifname", "eth1.1", "it's \"x\"" } };
    plan.plan.freshMacs = 64;
    EXPECT_EQ("r1  planned\n  jhl_vlan: \"\" -> \"eth1|1<\"\n  wan_ifname: \"it's \\\"x\\\"\" -> \"eth1.1\"\n"
              "  64 MAC addresses drawn afresh",
              textLine(plan));
    EXPECT_EQ(R"({"router":"r1","outcome":"planned","changes":[{"key":"jhl_vlan","current":"","planned":"eth1|1<"},)"
              R"({"key":"wan_ifname","current":"it's \"x\"","planned":"eth1.1"}],"freshMacs":64})",
              jsonLine(plan));
    // An emptied plan reads "up to date" in the text, but the JSON keeps the outcome "planned"
    // with an empty list and a zero count, so its shape stays the same for scripts.
    plan.plan = {};
    EXPECT_EQ("r1  up to date", textLine(plan));
    EXPECT_EQ(R"({"router":"r1","outcome":"planned","changes":[],"freshMacs":0})", jsonLine(plan));

    RouterReport lost;
    lost.router = "r1";
    lost.outcome = RouterReport::Outcome::LostAtReboot;
    // The same Difference type is used as for a failed verification, but the third value is
    // labelled "now" here instead of "read back".
    lost.differences = { { "wan5_ifname", "eth1.6", "eth6" } };
    EXPECT_FALSE(lost.succeeded());
    EXPECT_EQ(R"(r1  lost at reboot: wan5_ifname sent "eth1.6", now "eth6")", textLine(lost));
    EXPECT_EQ(R"({"router":"r1","outcome":"lost-at-reboot","differences":[{"key":"wan5_ifname","sent":"eth1.6",)"
              R"("now":"eth6"}]})",
              jsonLine(lost));

    RouterReport reverted = notVerified({ { "wan5_ifname", "eth1.6", "eth6" } });
    // Only the outcome and the backup file are changed on top of the helper's report; the address
    // and differences remain, and the backup path follows them in both forms.
    reverted.outcome = RouterReport::Outcome::Reverted;
    reverted.backupFile = "b/r1-23-20261215T221500Z.json";
    EXPECT_EQ(R"(10.0.0.7:2323  not verified, reverted: wan5_ifname sent "eth1.6", read back "eth6" )"
              R"((backup "b/r1-23-20261215T221500Z.json"))",
              textLine(reverted));
    EXPECT_EQ(R"({"router":"10.0.0.7:2323","outcome":"not-verified-reverted","differences":[{"key":"wan5_ifname",)"
              R"("sent":"eth1.6","readBack":"eth6"}],"backup":"b/r1-23-20261215T221500Z.json"})",
              jsonLine(reverted));

    RouterReport failed;
    failed.router = "r1";
    failed.outcome = RouterReport::Outcome::BackupFailed;
    failed.reason = "cannot write a backup in b";
    // The detail goes in parentheses after the reason in the text and under its own key in the
    // JSON.
    failed.detail = "Permission denied";
    EXPECT_EQ("r1  backup failed: cannot write a backup in b (Permission denied)", textLine(failed));
    EXPECT_EQ(R"({"router":"r1","outcome":"backup-failed","reason":"cannot write a backup in b",)"
              R"("detail":"Permission denied"})",
              jsonLine(failed));

    RouterReport away;
    away.router = "r1";
    away.outcome = RouterReport::Outcome::NotBack;
    away.timeoutSeconds = 180;
    EXPECT_EQ("r1  did not come back within 180 s", textLine(away));
    EXPECT_EQ(R"({"router":"r1","outcome":"not-back","timeout":180})", jsonLine(away));
}

} // namespace
