/*
 * Runs isLocalNetworkAddress over one table of address texts, each paired with the answer it must
 * give. For the IPv4 and IPv6 ranges the table holds the first and last address inside and the
 * nearest address outside on both sides, so a mask that is off by one bit fails a row. Text that
 * is not a well-formed address must give false, as must a public address, so a caller cannot tell
 * the two apart from the result.
 */
#include "LocalNetwork.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

TEST(IsLocalNetworkAddress, EveryRangeWithItsEdges)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        // loopback 127/8
        { "126.255.255.255", false },
        { "127.0.0.0", true },
        { "127.0.0.1", true },
        { "127.255.255.255", true },
        { "128.0.0.0", false },
        // 10/8
        { "9.255.255.255", false },
        { "10.0.0.0", true },
        { "10.255.255.255", true },
        { "11.0.0.0", false },
        // 172.16/12
        { "172.15.255.255", false },
        { "172.16.0.0", true },
        { "172.31.255.255", true },
        { "172.32.0.0", false },
        // 192.168/16
        { "192.167.255.255", false },
        { "192.168.0.0", true },
        { "192.168.1.1", true },
        { "192.168.255.255", true },
        { "192.169.0.0", false },
        // 169.254/16
        { "169.253.255.255", false },
        { "169.254.0.0", true },
        { "169.254.255.255", true },
        { "169.255.0.0", false },
        // 100.64/10
        { "100.63.255.255", false },
        { "100.64.0.0", true },
        { "100.127.255.255", true },
        { "100.128.0.0", false },
        // public and special IPv4
        { "203.0.113.7", false },
        { "8.8.8.8", false },
        { "0.0.0.0", false },
        { "255.255.255.255", false },
        // IPv6 loopback and its neighbours
        { "::1", true },
        { "0:0:0:0:0:0:0:1", true },
        { "::", false },
        { "::2", false },
        // fe80::/10
        { "fe7f:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false },
        { "fe80::", true },
        { "fe80::1%eth0", true },
        { "FEBF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF", true },
        { "fec0::", false },
        // fc00::/7
        { "fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false },
        { "fc00::", true },
        { "fd12:3456:789a::1", true },
        { "fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true },
        { "fe00::", false },
        // public IPv6
        { "2001:db8::7", false },
        { "2001:db8:0:0:1:0:0:1", false },
        // IPv4-mapped: judged as the IPv4 address
        { "::ffff:192.168.1.1", true },
        { "::ffff:127.0.0.1", true },
        { "::ffff:c0a8:101", true },
        { "::ffff:100.64.0.0", true },
        { "::ffff:203.0.113.7", false },
        { "::ffff:172.32.0.0", false },
        // not addresses at all
        { "", false },
        { "localhost", false },
        { "192.168.1", false },
        { "192.168.1.1.1", false },
        { "192.168.1.256", false },
        { "192.168.01.1", false },
        { "10.0.0.1 ", false },
        { "fe80:::1", false },
        { "fe80::1::2", false },
        { "1:2:3:4:5:6:7:8:9", false },
        { "fc00:12345::", false },
        { "fc00::g", false },
        { ":fc00::", false },
        { "fc00:", false },
        { "fe80::1%", false },
        { "::ffff:10.0.0", false },
        { "1:2:3:4:5:6:7:10.0.0.1", false },
    };
    for (const auto &[address, local] : cases) {
        // The assertion below prints the same expression for all rows, so the trace is what names
        // the address that failed.
        SCOPED_TRACE(address);
        EXPECT_EQ(isLocalNetworkAddress(address), local);
    }
}
