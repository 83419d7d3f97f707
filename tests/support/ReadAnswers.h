#pragma once

// What a router's shell prints for the lines a read types, for scripted routers in tests: the line that shows the
// layout between its markers, a key-by-key read and the closing line. Values come from a map of any string type with
// data() and size() (std::string, QByteArray).

#include "TypedLines.h"

#include <map>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

namespace readanswers {

/// The router's nvram has "show" (`Show::Listed`) or prints its usage for it (`Show::Missing`).
enum class Show { Listed, Missing };

/// What the router's kernel offers of its boot identity: its boot_id and the first field of its uptime, each empty
/// when the router lacks the file; and the exit status its "nvram commit" gives.
struct Kernel
{
    std::string bootId {};
    std::string uptime {};
    int commitStatus = 0;
};

template<typename Text> std::string text(const Text &t)
{
    return std::string(t.data(), std::size_t(t.size()));
}

/// What the shell holding `values` prints for `line` (not its echo or the prompt after it), each line feed as the
/// terminal sends it, CR LF; nothing for a line that is neither a read's nor the commit with its status. A key it does not hold is not shown and
/// "nvram get" prints nothing for it.
template<typename Map>
std::optional<std::string> answer(std::string_view line, const Map &values, Show show = Show::Listed,
                                  const Kernel &kernel = {})
{
    static const std::regex showLine(
        R"(^printf 'PLV_%d_BEGIN\\n' \$\(\((\d+)\*1\)\); printf 'PLV_%d_BOOT_%s_%s_\\n' \$\(\(\d+\*1\)\) )"
        R"re("\$\(cat /proc/sys/kernel/random/boot_id 2>/dev/null\)" "\$\(cat /proc/uptime 2>/dev/null\)"; )re"
        R"(nvram show; printf 'PLV_%d_END\\n' \$\(\(\d+\*1\)\)$)");
    static const std::regex commitLine(
        R"(^nvram commit; printf 'PLC_%d_%d_%s_%s_\\n' \$\(\((\d+)\*1\)\) \$\? )"
        R"re("\$\(cat /proc/sys/kernel/random/boot_id 2>/dev/null\)" "\$\(cat /proc/uptime 2>/dev/null\)"$)re");
    static const std::regex keyLine(R"(^printf 'PLV_%d_%d=%s=PLV_%d_%d\.\\n' \$\(\((\d+)\*1\)\) (\d+) )"
                                    R"re("\$\(nvram get (.*); printf x\)" \$\(\(\d+\*1\)\) \d+$)re");
    static const std::regex endLine(R"(^printf 'PLV_%d_END\\n' \$\(\((\d+)\*1\)\)$)");
    const std::string typed(line);
    std::smatch m;
    std::string out;
    if (std::regex_match(typed, m, showLine)) {
        out = "PLV_" + m[1].str() + "_BEGIN\n";
        out += "PLV_" + m[1].str() + "_BOOT_" + kernel.bootId + "_" + kernel.uptime
            + (kernel.uptime.empty() ? "" : " 0.00") + "_\n";
        if (show == Show::Listed) {
            std::size_t size = 0;
            for (const auto &[key, value] : values) {
                out += text(key) + "=" + text(value) + "\n";
                size += std::size_t(key.size() + value.size()) + 2;
            }
            out += "size: " + std::to_string(size) + " bytes (" + std::to_string(0x8000 - size) + " left)\n";
        } else {
            out += "usage: nvram [get name] [set name=value] [unset name] [commit] ...\n";
        }
        out += "PLV_" + m[1].str() + "_END\n";
    } else if (std::regex_match(typed, m, keyLine)) {
        const std::string marker = "PLV_" + m[1].str() + "_" + m[2].str();
        const auto words = typedlines::shellWords(m[3].str());
        std::string value;
        if (words && words->size() == 1) {
            for (const auto &[key, held] : values) {
                if (text(key) == words->front())
                    value = text(held) + "\n";
            }
        }
        out = marker + "=" + value + "x=" + marker + ".\n";
    } else if (std::regex_match(typed, m, commitLine)) {
        out = "PLC_" + m[1].str() + "_" + std::to_string(kernel.commitStatus) + "_" + kernel.bootId + "_"
            + kernel.uptime + (kernel.uptime.empty() ? "" : " 0.00") + "_\n";
    } else if (std::regex_match(typed, m, endLine)) {
        out = "PLV_" + m[1].str() + "_END\n";
    } else {
        return std::nullopt;
    }
    std::string crLf;
    for (const char c : out)
        crLf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return crLf;
}

/// When `received` (what a connection has sent so far) ends with the commit's line and its line end, what the shell
/// prints for it (see answer()); nothing otherwise. For stand-in routers that take everything else without a word.
inline std::optional<std::string> answerToCommit(std::string_view received, const Kernel &kernel = {})
{
    while (!received.empty() && (received.back() == '\n' || received.back() == '\r'))
        received.remove_suffix(1);
    const std::size_t lineStart = received.find_last_of("\r\n");
    const std::string_view line = lineStart == std::string_view::npos ? received : received.substr(lineStart + 1);
    if (!line.starts_with("nvram commit;"))
        return std::nullopt;
    return answer(line, std::map<std::string, std::string>(), Show::Listed, kernel);
}

/// The run number a read's line carries, from its first "$((RUN*1))"; nothing for another line.
inline std::optional<std::string> runOf(std::string_view line)
{
    static const std::regex run(R"(^printf 'PLV_[^$]*\$\(\((\d+)\*1\)\))");
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_search(line.begin(), line.end(), m, run))
        return std::nullopt;
    return m[1].str();
}

} // namespace readanswers
