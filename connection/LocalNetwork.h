#pragma once

#include <string_view>

/// True when `address`, an IPv4 address in dotted form or an IPv6 address in text form (an IPv4-mapped one, ::ffff:
/// a.b.c.d, is judged as its IPv4 address; a zone such as "%eth0" is ignored), lies on a local network: loopback
/// (127.0.0.0/8, ::1), the private ranges (10/8, 172.16/12, 192.168/16), link-local (169.254/16, fe80::/10),
/// carrier-grade NAT (100.64/10) or IPv6 unique-local (fc00::/7). Anything else, text that is no address included,
/// is not.
bool isLocalNetworkAddress(std::string_view address);
