/*
 * Parses the text as IPv4, then as IPv6, and tests the leading bits of the resulting bytes against
 * fixed ranges.
 */
#include "LocalNetwork.h"

#include "IpAddress.h"

namespace {

bool isLocal(const Ipv4 &a)
{
    // The masks keep the prefix bits: 0xF0 lets 16 to 31 through, 0xC0 lets 64 to 127.
    return a[0] == 127 || a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168)
        || (a[0] == 169 && a[1] == 254) || (a[0] == 100 && (a[1] & 0xC0) == 64);
}

bool isLocal(const Ipv6 &a)
{
    constexpr Ipv6 kLoopback { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };
    if (a == kLoopback)
        return true;
    bool mapped = a[10] == 0xFF && a[11] == 0xFF;
    for (int i = 0; i < 10; ++i)
        mapped = mapped && a[i] == 0;
    // Decided here, as the IPv6 prefixes below would never match ten leading zero bytes.
    if (mapped)
        return isLocal(Ipv4 { a[12], a[13], a[14], a[15] });
    return (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) || (a[0] & 0xFE) == 0xFC;
}

} // namespace

bool isLocalNetworkAddress(std::string_view address)
{
    if (const std::optional<Ipv4> v4 = ReadIpv4(address))
        return isLocal(*v4);
    if (const std::optional<Ipv6> v6 = ReadIpv6(address))
        return isLocal(*v6);
    return false;
}
