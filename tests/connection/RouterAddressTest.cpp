/*
 * Checks how the text a user types as the router's address becomes a host and a port, and how
 * numeric hosts are read. parseRouterAddress trims the text, fills in port 23 when none is given,
 * and returns nullopt for what it refuses, with the reason in an optional second argument.
 * ReadIpv4 is the strict reader of dotted addresses and takes one spelling per address. The tests
 * pin down both the accepted values and the exact wording of the refusals.
 */
#include "RouterAddress.h"

#include "IpAddress.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

TEST(ParseRouterAddress, HostAndOptionalPort)
{
    // The port bounds are tested from both sides: 1 and 65535 pass, 0 and 65536 fail, and
    // 99999999999 must be refused rather than wrap round to a valid port. One trailing dot is
    // dropped from a name such as localhost. but refused after an IPv4 address.
    const std::vector<std::pair<std::string, std::optional<RouterAddress>>> cases = {
        { "192.168.1.1", RouterAddress { "192.168.1.1", 23 } },
        { "127.0.0.1:2323", RouterAddress { "127.0.0.1", 2323 } },
        { "router.example-1.lan", RouterAddress { "router.example-1.lan", 23 } },
        { "localhost:1", RouterAddress { "localhost", 1 } },
        { "host:65535", RouterAddress { "host", 65535 } },
        { " 10.0.0.1 ", RouterAddress { "10.0.0.1", 23 } },
        // Pasted with a tab or a line end around it; the root dot of a fully qualified name.
        { "\t10.0.0.1\r\n", RouterAddress { "10.0.0.1", 23 } },
        { "\nrouter.lan:2323\t", RouterAddress { "router.lan", 2323 } },
        { "localhost.", RouterAddress { "localhost", 23 } },
        { "router.example.lan.:24", RouterAddress { "router.example.lan", 24 } },
        { ".", std::nullopt },
        { "host..", std::nullopt },
        { "10.0.0.1.", std::nullopt },
        { "10.0.\n0.1", std::nullopt },
        { "", std::nullopt },
        { "   ", std::nullopt },
        { "host:", std::nullopt },
        { ":23", std::nullopt },
        { "host:0", std::nullopt },
        { "host:65536", std::nullopt },
        { "host:99999999999", std::nullopt },
        { "host:+23", std::nullopt },
        { "host:2a", std::nullopt },
        { "host:23:24", std::nullopt },
        { "::1", std::nullopt },
        { "256.1.1.1", std::nullopt },
        { "1.2.3", std::nullopt },
        { "1.2.3.4.5", std::nullopt },
        { "bad host", std::nullopt },
        { "-bad.lan", std::nullopt },
        { "a..b", std::nullopt },
        { "host/x", std::nullopt },
        { "http://host", std::nullopt },
    };
    for (const auto &[text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseRouterAddress(text), expected);
    }
}

// A host with the shape of a number is an address as the one reader reads it, or refused with the address to write;
// never handed on as a name the system's resolver would read as a number of its own (octal, hex, short forms).
TEST(ParseRouterAddress, NumericHostsAreReadOnceOrRefusedWithTheAddressToWrite)
{
    const std::string zeros = "; a part with a leading zero is read as octal by some programs and as decimal by others";
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "192.168.1.010", zeros + ": write 192.168.1.10" },
        { "192.168.1.010:2323", zeros + ": write 192.168.1.10" },
        { "010.0.0.1", zeros + ": write 10.0.0.1" },
        { "192.168.1.09", zeros + ": write 192.168.1.9" },
        { "192.168.001.001", zeros + ": write 192.168.1.1" },
        { "0177.0.0.1", zeros + ": write 177.0.0.1" },
        { "3232235777",
          "; an IPv4 address is four numbers 0..255 (the system would read this one as 192.168.1.1): "
          "write 192.168.1.1" },
        { "0x7f.1",
          "; an IPv4 address is four numbers 0..255 (the system would read this one as 127.0.0.1): "
          "write 127.0.0.1" },
        { "0x7f",
          "; an IPv4 address is four numbers 0..255 (the system would read this one as 0.0.0.127): "
          "write 0.0.0.127" },
        { "127.1",
          "; an IPv4 address is four numbers 0..255 (the system would read this one as 127.0.0.1): "
          "write 127.0.0.1" },
        { "1.2.3.256", "; allowed: HOST or HOST:PORT, port 1..65535" },
        { "1.2.3.4.5", "; allowed: HOST or HOST:PORT, port 1..65535" },
        { "1..2.3", "; allowed: HOST or HOST:PORT, port 1..65535" },
        { "192.168.1.1.", "; allowed: HOST or HOST:PORT, port 1..65535" },
    };
    for (const auto &[text, problem] : cases) {
        SCOPED_TRACE(text);
        std::string why;
        EXPECT_EQ(parseRouterAddress(text, &why), std::nullopt);
        EXPECT_EQ(why, problem);
    }
    // Names that merely contain digits or hex stay names.
    for (const std::string name : { "0x7f.lan", "router0x1", "1e3", "10.0.0.1a", "a.0x7f" }) {
        // A host counts as numeric only by its whole shape: 0x7f is refused above, while 0x7f.lan
        // and a.0x7f are kept unchanged as names.
        SCOPED_TRACE(name);
        EXPECT_EQ(parseRouterAddress(name), (RouterAddress { name, 23 }));
    }
    EXPECT_EQ(parseRouterAddress("0.0.0.0"), (RouterAddress { "0.0.0.0", 23 }));
    EXPECT_EQ(parseRouterAddress("192.168.1.10:2323"), (RouterAddress { "192.168.1.10", 2323 }));
}

TEST(ReadIpv4, OnlyFourDecimalPartsWithoutLeadingZeros)
{
    EXPECT_EQ(ReadIpv4("192.168.1.10"), (Ipv4 { 192, 168, 1, 10 }));
    EXPECT_EQ(ReadIpv4("0.0.0.0"), (Ipv4 { 0, 0, 0, 0 }));
    EXPECT_EQ(ReadIpv4("255.255.255.255"), (Ipv4 { 255, 255, 255, 255 }));
    for (const char *text : { "192.168.1.010", "00.0.0.0", "1.2.3.256", "1.2.3", "1.2.3.4.5", "0x7f.0.0.1", "1.2.3.4 ",
                              "+1.2.3.4", "1.2.3.-4", "", "1.2.3.0004" }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ReadIpv4(text), std::nullopt);
    }
}
