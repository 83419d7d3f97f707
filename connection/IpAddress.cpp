/*
 * Turns address text into bytes, strictly or leniently. ReadIpv4 and ReadIpv6 return nothing at
 * the first thing out of form, while looksNumeric and intendedIpv4 deal with the looser spellings
 * a resolver takes. Dotted text is cut up by splitDots and judged part by part; ReadIpv6 walks its
 * text group by group and hands a dotted tail to ReadIpv4.
 */
#include "IpAddress.h"

#include <vector>

namespace {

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

// The parts are views into the caller's text and must not outlive it. Empty parts are kept: "1..2"
// gives three parts and an empty text gives one, so callers have to refuse them.
std::vector<std::string_view> splitDots(std::string_view text)
{
    std::vector<std::string_view> parts;
    while (true) {
        const std::size_t dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos)
            return parts;
        text.remove_prefix(dot + 1);
    }
}

bool isDecimal(std::string_view part)
{
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
}

// A bare "0x" passes, having no digit to fail on; resolverValue then refuses it as empty.
bool isHex(std::string_view part)
{
    if (part.size() < 2 || part[0] != '0' || (part[1] != 'x' && part[1] != 'X'))
        return false;
    for (const char ch : part.substr(2)) {
        if (hexValue(ch) < 0)
            return false;
    }
    return true;
}

// A part as the system's resolver reads it: hex after "0x", octal after a leading 0, decimal otherwise. Nothing when
// it is no number in that reading ("08") or too large to matter.
std::optional<std::uint64_t> resolverValue(std::string_view part)
{
    unsigned base = 10;
    if (isHex(part)) {
        base = 16;
        part.remove_prefix(2);
    } else if (part.size() > 1 && part[0] == '0') {
        base = 8;
    }
    if (part.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char ch : part) {
        const int digit = hexValue(ch);
        if (digit < 0 || unsigned(digit) >= base)
            return std::nullopt;
        value = value * base + unsigned(digit);
        // Checked after each digit, so the next multiplication starts from at most 0xFFFFFFFF and
        // cannot overflow 64 bits, however long the part.
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<Ipv4> ReadIpv4(std::string_view text)
{
    const std::vector<std::string_view> parts = splitDots(text);
    if (parts.size() != 4)
        return std::nullopt;
    Ipv4 bytes {};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        if (!isDecimal(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0'))
            return std::nullopt;
        unsigned value = 0;
        for (const char ch : part)
            value = value * 10 + unsigned(ch - '0');
        if (value > 255)
            return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(value);
    }
    return bytes;
}

std::optional<Ipv6> ReadIpv6(std::string_view text)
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
        // Reads up to five digits, one more than a group may have, so that "12345" is refused as
        // too long.
        while (digits < text.size() && digits < 5 && hexValue(text[digits]) >= 0)
            value = value * 16 + unsigned(hexValue(text[digits++]));
        if (digits < text.size() && text[digits] == '.') {
            const std::optional<Ipv4> tail = ReadIpv4(text);
            // The tail fills two groups, so at most six may stand before it.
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
            // A lone colon at the end, as in "1::2:", lands here too.
            return std::nullopt;
        }
    }
    // Without a gap all eight groups must be written; with one, at most seven, since "::" has to
    // stand for at least one.
    if (gap < 0 ? count != 8 : count > 7)
        return std::nullopt;
    Ipv6 bytes {};
    // Groups after the gap move to the end: "fe80::1" has count 2 and gap 1, so moved is 6 and the
    // second group lands in bytes 14 and 15.
    const int moved = gap < 0 ? 0 : 8 - count;
    for (int i = 0; i < count; ++i) {
        const int at = i < gap || gap < 0 ? i : i + moved;
        bytes[2 * at] = static_cast<std::uint8_t>(groups[i] >> 8);
        bytes[2 * at + 1] = static_cast<std::uint8_t>(groups[i] & 0xFF);
    }
    return bytes;
}

std::string ipv4Text(const Ipv4 &address)
{
    return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." + std::to_string(address[2]) + "."
        + std::to_string(address[3]);
}

bool looksNumeric(std::string_view host)
{
    // Has no limit on parts, so "1.2.3.4.5" is numeric despite the check below.
    if (!host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos)
        return true;
    const std::vector<std::string_view> parts = splitDots(host);
    if (parts.size() > 4)
        return false;
    for (const std::string_view part : parts) {
        if (!isDecimal(part) && !isHex(part))
            return false;
    }
    return true;
}

std::optional<std::string> intendedIpv4(std::string_view host)
{
    const std::vector<std::string_view> parts = splitDots(host);
    if (parts.size() == 4) {
        Ipv4 bytes {};
        bool decimal = true;
        for (std::size_t i = 0; i < 4 && decimal; ++i) {
            const std::string_view part = parts[i];
            unsigned value = 0;
            // Stops growing at 1000 so that a long part cannot wrap round to a small value;
            // leading zeros add nothing.
            for (const char ch : part)
                value = value < 1000 ? value * 10 + unsigned(ch - '0') : value;
            decimal = isDecimal(part) && value <= 255;
            bytes[i] = static_cast<std::uint8_t>(value);
        }
        if (decimal)
            return ipv4Text(bytes);
    }
    // The resolver's short forms (RFC-less but universal, after inet_aton): the last part fills the bytes the
    // parts before it leave.
    if (parts.empty() || parts.size() > 4)
        return std::nullopt;
    // Four parts get here as well when the decimal reading fails: in "0300.168.1.1" 300 is above
    // 255, but octal 0300 is 192.
    std::uint32_t address = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::optional<std::uint64_t> value = resolverValue(parts[i]);
        const bool last = i + 1 == parts.size();
        // The last part may fill 32, 24, 16 or 8 bits after none, one, two or three others, so
        // parts never overlap. "0x7f.1" puts 127 in the top byte and 1 in the low 24 bits.
        const std::uint64_t limit = last ? (0xFFFFFFFFull >> (8 * i)) : 0xFF;
        if (!value || *value > limit)
            return std::nullopt;
        address |= last ? std::uint32_t(*value) : std::uint32_t(*value) << (8 * (3 - i));
    }
    return ipv4Text({ std::uint8_t(address >> 24), std::uint8_t(address >> 16), std::uint8_t(address >> 8),
                      std::uint8_t(address) });
}
