#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// The router's address as the operator typed it.
struct RouterAddress
{
    std::string host;
    std::uint16_t port = 23;

    bool operator==(const RouterAddress &) const = default;
};

/// The router's telnet port when the address names none.
inline constexpr std::uint16_t kTelnetPort = 23;

/// Parses "HOST" or "HOST:PORT" (port 1..65535; 23 when none is given). HOST is a dotted IPv4 address as ReadIpv4()
/// reads it or a host name (letters, digits, hyphens and dots, optionally ending in the root dot, which is dropped)
/// that no resolver could read as a number. Surrounding spaces, tabs, CRs and LFs are ignored. Anything else yields
/// nothing, and then `problem`, when given, says why in words that follow "is not a router address": "; allowed: HOST
/// or HOST:PORT, port 1..65535", or for a host that has the shape of a number, the address to write instead where one
/// can be told ("192.168.1.010" -> "192.168.1.10").
std::optional<RouterAddress> parseRouterAddress(std::string_view text, std::string *problem = nullptr);
