#include "RouterAddress.h"

#include "IpAddress.h"

#include <algorithm>
#include <charconv>

namespace {

bool isDigits(std::string_view s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool validHostName(std::string_view host)
{
    if (host.empty() || host.size() > 253)
        return false;
    while (true) {
        const std::size_t dot = host.find('.');
        const std::string_view label = host.substr(0, dot);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (const char ch : label) {
            const bool ok
                = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-';
            if (!ok)
                return false;
        }
        if (dot == std::string_view::npos)
            return true;
        host.remove_prefix(dot + 1);
    }
}

// Why a host with the shape of a number is refused, and what to write instead; nothing to add when it merely is
// out of range.
std::optional<std::string> numericProblem(std::string_view host)
{
    const std::optional<std::string> intended = intendedIpv4(host);
    bool leadingZero = false;
    for (std::size_t from = 0; from <= host.size();) {
        const std::size_t dot = std::min(host.find('.', from), host.size());
        const std::string_view part = host.substr(from, dot - from);
        leadingZero = leadingZero || (part.size() > 1 && part[0] == '0' && isDigits(part));
        from = dot + 1;
    }
    if (leadingZero)
        return "; a part with a leading zero is read as octal by some programs and as decimal by others"
            + (intended ? ": write " + *intended : std::string());
    if (intended)
        return "; an IPv4 address is four numbers 0..255 (the system would read this one as " + *intended + "): write "
            + *intended;
    return std::nullopt;
}

} // namespace

std::optional<RouterAddress> parseRouterAddress(std::string_view text, std::string *problem)
{
    const auto refuse = [problem](std::string why) -> std::optional<RouterAddress> {
        if (problem)
            *problem = std::move(why);
        return std::nullopt;
    };
    const std::string allowed = "; allowed: HOST or HOST:PORT, port 1..65535";
    // A pasted address often brings a line end or a tab along, which nobody sees in a one-line field.
    constexpr std::string_view blank = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blank);
    if (first == std::string_view::npos)
        return refuse(allowed);
    text = text.substr(first, text.find_last_not_of(blank) - first + 1);

    RouterAddress address;
    const std::size_t colon = text.find(':');
    std::string_view host = text.substr(0, colon);
    // "router." is the fully qualified form of "router"; the system's host table knows names without the root dot
    // only. An address never ends in one.
    if (host.size() > 1 && host.back() == '.' && host[host.size() - 2] != '.' && !looksNumeric(host))
        host.remove_suffix(1);
    if (colon != std::string_view::npos) {
        const std::string_view port = text.substr(colon + 1);
        if (!isDigits(port) || port.size() > 5)
            return refuse(allowed);
        unsigned value = 0;
        std::from_chars(port.data(), port.data() + port.size(), value);
        if (value < 1 || value > 65535)
            return refuse(allowed);
        address.port = static_cast<std::uint16_t>(value);
    }
    // A host with the shape of a number is an address or nothing: handed to a resolver as a name, it could be read
    // as an octal, hex or short address that is not the one meant.
    if (looksNumeric(host)) {
        if (!ReadIpv4(host))
            return refuse(numericProblem(host).value_or(allowed));
    } else if (!validHostName(host)) {
        return refuse(allowed);
    }
    address.host = std::string(host);
    return address;
}
