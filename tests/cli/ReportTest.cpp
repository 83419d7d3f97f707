#include "Report.h"

#include <gtest/gtest.h>

namespace {

RouterReport notVerified(std::vector<ReadBackDifference> differences, int timeout = 0)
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

    const RouterReport differs = notVerified({ { "wan5_ifname", "eth1.6", "" },
                                               { "mac_wan", "00:3A:0F:C2:7E:19", "00:3a:0f:c2:7e:19" },
                                               { "jhl_vlan", "eth1|1,2<", std::nullopt } });
    EXPECT_FALSE(differs.succeeded());
    EXPECT_EQ(R"(10.0.0.7:2323  not verified: wan5_ifname sent "eth1.6", read back ""; )"
              R"(mac_wan sent "00:3A:0F:C2:7E:19", read back "00:3a:0f:c2:7e:19"; )"
              R"(jhl_vlan sent "eth1|1,2<", read back nothing)",
              textLine(differs));
    EXPECT_EQ(R"({"router":"10.0.0.7:2323","outcome":"not-verified","differences":[)"
              R"({"key":"wan5_ifname","sent":"eth1.6","readBack":""},)"
              R"({"key":"mac_wan","sent":"00:3A:0F:C2:7E:19","readBack":"00:3a:0f:c2:7e:19"},)"
              R"({"key":"jhl_vlan","sent":"eth1|1,2<","readBack":null}]})",
              jsonLine(differs));

    const RouterReport silent = notVerified({}, 30);
    EXPECT_EQ("10.0.0.7:2323  not verified: no answer within 30 s", textLine(silent));
    EXPECT_EQ(R"({"router":"10.0.0.7:2323","outcome":"not-verified","reason":"no answer","timeout":30})",
              jsonLine(silent));
    EXPECT_EQ("5 routers: 3 verified, 2 failed", summaryLine(5, 2, "verified"));
}

TEST(Report, ValuesReadBackCannotReachTheTerminalRaw)
{
    // An escape sequence, a C1 control, a line end, quotes, a byte that is no UTF-8 and a character that is, from a
    // router that is not to be trusted: controls are escaped, the stray byte is replaced, the text stays text.
    const RouterReport report = notVerified({ { "k", "v", "\x1b[2J\xc2\x9b\r\n\"\\\xff\xc3\xa9" } });
    EXPECT_EQ("10.0.0.7:2323  not verified: k sent \"v\", read back \"\\u001b[2J\\u009b\\r\\n\\\"\\\\\\ufffd\xc3\xa9\"",
              textLine(report));
    EXPECT_NE(std::string::npos,
              jsonLine(report).find("\"readBack\":\"\\u001b[2J\\u009b\\r\\n\\\"\\\\\\ufffd\xc3\xa9\""));
}

} // namespace
