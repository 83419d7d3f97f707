#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// The one reader of address literals for the whole program: what it refuses is never read as an address anywhere
/// else, and never handed to a resolver as a host name either (see ReadAsNumberByResolver()).
using Ipv4 = std::array<std::uint8_t, 4>;
using Ipv6 = std::array<std::uint8_t, 16>;

/// Reads "a.b.c.d": exactly four decimal parts of 0..255, each without a leading zero (which some programs read as
/// octal and others as decimal, so "010" could name either 8 or 10).
std::optional<Ipv4> ReadIpv4(std::string_view text);

/// Reads an IPv6 address in text form (RFC 4291, section 2.2), the last 32 bits optionally as ReadIpv4() reads
/// them. A zone ("%eth0") is accepted and ignored.
std::optional<Ipv6> ReadIpv6(std::string_view text);

/// "a.b.c.d" in decimal.
std::string ipv4Text(const Ipv4 &address);

/// True when `host` has the shape of a numeric address, so that the system's resolver could take it for one rather
/// than for a name: one to four dot-separated parts that are each decimal digits or "0x" and hex digits, or digits
/// and dots alone. Such a text is an address only when ReadIpv4() reads it.
bool looksNumeric(std::string_view host);

/// For a text looksNumeric() accepts but ReadIpv4() refuses: the address to write instead, when one can be told.
/// Four decimal parts with leading zeros give their decimal reading ("192.168.1.010" -> "192.168.1.10"), as a
/// padded column means; the shorter and hex forms give what the resolver would read ("0x7f.1" -> "127.0.0.1",
/// "3232235777" -> "192.168.1.1"). Nothing when no reading fits (a part above 255, five parts).
std::optional<std::string> intendedIpv4(std::string_view host);
