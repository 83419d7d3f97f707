#include "LocalNetwork.h"

#include <array>
#include <cstdint>
#include <optional>

namespace {

using Ipv4 = std::array<std::uint8_t, 4>;
using Ipv6 = std::array<std::uint8_t, 16>;

std::optional<Ipv4> parseIpv4(std::string_view text)
{
    Ipv4 bytes {};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            if (text.empty() || text.front() != '.')
                return std::nullopt;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        unsigned value = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 3)
            value = value * 10 + unsigned(text[digits++] - '0');
        // Leading zeros are refused: some resolvers read them as octal.
        if (digits == 0 || value > 255 || (digits > 1 && text.front() == '0'))
            return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(value);
        text.remove_prefix(digits);
    }
    if (!text.empty())
        return std::nullopt;
    return bytes;
}

int hexValue(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// RFC 4291, section 2.2: eight groups of up to four hex digits, one "::" standing for one or more zero groups, and
// the last two groups optionally written as an IPv4 address.
std::optional<Ipv6> parseIpv6(std::string_view text)
{
    if (const std::size_t zone = text.find('%'); zone != std::string_view::npos) {
        if (zone + 1 == text.size())
            return std::nullopt;
        text = text.substr(0, zone);
    }
    std::array<std::uint16_t, 8> groups {};
    int count = 0;
    int gap = -1; // where "::" stands, in groups
    if (text.starts_with("::")) {
        gap = 0;
        text.remove_prefix(2);
    }
    while (!text.empty()) {
        if (count == 8)
            return std::nullopt;
        std::size_t digits = 0;
        unsigned value = 0;
        while (digits < text.size() && digits < 5 && hexValue(text[digits]) >= 0)
            value = value * 16 + unsigned(hexValue(text[digits++]));
        if (digits < text.size() && text[digits] == '.') {
            const std::optional<Ipv4> tail = parseIpv4(text);
            if (!tail || count > 6)
                return std::nullopt;
            groups[count++] = static_cast<std::uint16_t>((*tail)[0] << 8 | (*tail)[1]);
            groups[count++] = static_cast<std::uint16_t>((*tail)[2] << 8 | (*tail)[3]);
            text = {};
            break;
        }
        if (digits == 0 || digits > 4)
            return std::nullopt;
        groups[count++] = static_cast<std::uint16_t>(value);
        text.remove_prefix(digits);
        if (text.empty())
            break;
        if (text.starts_with("::")) {
            if (gap >= 0)
                return std::nullopt;
            gap = count;
            text.remove_prefix(2);
        } else if (text.front() == ':' && text.size() > 1) {
            text.remove_prefix(1);
        } else {
            return std::nullopt;
        }
    }
    if (gap < 0 ? count != 8 : count > 7)
        return std::nullopt;
    Ipv6 bytes {};
    const int moved = gap < 0 ? 0 : 8 - count;
    for (int i = 0; i < count; ++i) {
        const int at = i < gap || gap < 0 ? i : i + moved;
        bytes[2 * at] = static_cast<std::uint8_t>(groups[i] >> 8);
        bytes[2 * at + 1] = static_cast<std::uint8_t>(groups[i] & 0xFF);
    }
    return bytes;
}

bool isLocal(const Ipv4 &a)
{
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
    if (mapped)
        return isLocal(Ipv4 { a[12], a[13], a[14], a[15] });
    return (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) || (a[0] & 0xFE) == 0xFC;
}

} // namespace

bool IsLocalNetworkAddress(std::string_view address)
{
    if (const std::optional<Ipv4> v4 = parseIpv4(address))
        return isLocal(*v4);
    if (const std::optional<Ipv6> v6 = parseIpv6(address))
        return isLocal(*v6);
    return false;
}
