#include "ReadBack.h"

#include "TypedValues.h"

#include <algorithm>
#include <charconv>
#include <random>
#include <utility>

namespace {

// More than the router's whole nvram holds; a value that grows past it has lost its closing marker.
constexpr std::size_t kMaxValue = 0x10000;
// A key's index in a marker never has more digits than this.
constexpr std::size_t kMaxIndexDigits = 6;
constexpr std::string_view kBegin = "BEGIN";
constexpr std::string_view kEnd = "END";
// The boot identity's line: "<prefix>BOOT_<boot_id>_<uptime>_", each field empty when the router lacks its file.
constexpr std::string_view kBoot = "BOOT_";
// What a key-by-key read prints after the value inside its markers, so that a value's own trailing line breaks
// survive the command substitution: the line feed "nvram get" ends a value with (none for a key it does not hold),
// then this.
constexpr char kValueEnd = 'x';

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool startsWithNumber(std::string_view &text)
{
    std::size_t digits = 0;
    while (digits < text.size() && isDigit(text[digits]))
        ++digits;
    text.remove_prefix(digits);
    return digits > 0;
}

// The line "nvram show" ends with, "size: N bytes (M left)", on the router's standard output or error.
bool isShowTrailer(std::string_view line)
{
    const auto take = [&line](std::string_view text) {
        if (!line.starts_with(text))
            return false;
        line.remove_prefix(text.size());
        return true;
    };
    return take("size: ") && startsWithNumber(line) && take(" bytes (") && startsWithNumber(line) && take(" left)")
        && line.empty();
}

// A name as "nvram show" lists it before the "=": printable, no blank (so that a usage message is no entry).
bool isEntryName(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < '\x7f'; });
}

// Undoes the terminal's CR LF for each line feed the shell printed: every LF came with one CR put before it.
std::string withoutTerminalCrs(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    }
    return out;
}

} // namespace

std::optional<BootIdentity> parseBootIdentity(std::string_view fields)
{
    const std::size_t idEnd = fields.find('_');
    if (idEnd == std::string_view::npos || fields.size() < idEnd + 2 || !fields.ends_with('_'))
        return std::nullopt;
    BootIdentity boot;
    const std::string_view id = fields.substr(0, idEnd);
    const bool idLooksRight = id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
    });
    if (idLooksRight)
        boot.bootId = std::string(id);
    std::string_view uptime = fields.substr(idEnd + 1, fields.size() - idEnd - 2);
    uptime = uptime.substr(0, uptime.find(' '));
    double seconds = 0;
    const auto [end, error] = std::from_chars(uptime.data(), uptime.data() + uptime.size(), seconds);
    if (!uptime.empty() && error == std::errc() && end == uptime.data() + uptime.size() && seconds >= 0)
        boot.uptime = seconds;
    return boot;
}

std::string bootIdentityWords()
{
    return "\"$(cat /proc/sys/kernel/random/boot_id 2>/dev/null)\" \"$(cat /proc/uptime 2>/dev/null)\"";
}

ReadBack::ReadBack(std::vector<NvramValue> expected, std::uint32_t run)
    : m_expected(std::move(expected))
    , m_prefix("PLV_" + std::to_string(run) + "_")
    , m_answers(m_expected.size())
    , m_tooLong(m_expected.size())
    , m_shown(m_expected.size())
    , m_unclear(m_expected.size())
{
    // The typed line shows "%d" where the output shows the number, so only the shell's output holds the prefix.
    const std::string number = " $((" + std::to_string(run) + "*1))";
    // The boot identity is printed as the show's first line, so that it comes from the shell that shows the values.
    // A file the router lacks prints nothing (its complaint goes nowhere), leaving its field empty.
    m_lines.push_back("printf 'PLV_%d_" + std::string(kBegin) + "\\n'" + number + "; printf 'PLV_%d_"
                      + std::string(kBoot) + "%s_%s_\\n'" + number + " " + bootIdentityWords()
                      + "; nvram show; printf 'PLV_%d_"
                      + std::string(kEnd) + "\\n'" + number);
    m_endLine = "printf 'PLV_%d_" + std::string(kEnd) + "\\n'" + number;
    m_number = number;
}

bool ReadBack::take(std::string_view received)
{
    if (m_stage == Stage::Finished)
        return true;
    m_pending.append(received);
    switch (m_stage) {
    case Stage::AwaitingShow:
    case Stage::Showing:
        takeShow();
        break;
    case Stage::ReadingKeys:
    case Stage::Finished:
        break;
    }
    while (m_stage == Stage::ReadingKeys && scanMarker() == Scan::Consumed) { }
    return finished();
}

std::vector<std::string> ReadBack::takeDueLines()
{
    return std::exchange(m_due, {});
}

void ReadBack::takeShow()
{
    const std::string end = m_prefix + std::string(kEnd);
    if (m_stage == Stage::AwaitingShow) {
        const std::string begin = m_prefix + std::string(kBegin);
        const std::size_t at = m_pending.find(begin);
        if (at == std::string::npos) {
            if (m_pending.size() >= begin.size())
                m_pending.erase(0, m_pending.size() - (begin.size() - 1));
            return;
        }
        // The line break after the start marker shows how the terminal sends a line feed.
        const std::size_t after = at + begin.size();
        if (after == m_pending.size() || (m_pending[after] == '\r' && after + 1 == m_pending.size()))
            return;
        std::size_t lineBreak = 0;
        if (m_pending[after] == '\n') {
            lineBreak = 1;
        } else if (m_pending[after] == '\r') {
            m_lineEnd = m_pending[after + 1] == '\n' ? LineEnd::CrLf : LineEnd::Cr;
            lineBreak = m_lineEnd == LineEnd::CrLf ? 2 : 1;
        }
        m_pending.erase(0, after + lineBreak);
        m_stage = Stage::Showing;
    }
    const std::size_t marker = m_pending.find(end);
    const std::size_t body = std::min(marker, m_pending.size());
    const char lineBreak = m_lineEnd == LineEnd::Cr ? '\r' : '\n';
    std::size_t from = 0;
    for (std::size_t newline = m_pending.find(lineBreak); newline < body; newline = m_pending.find(lineBreak, from)) {
        std::string_view line = std::string_view(m_pending).substr(from, newline - from);
        if (m_lineEnd == LineEnd::CrLf && line.ends_with('\r'))
            line.remove_suffix(1);
        if (!m_lineTooLong)
            takeShowLine(line, false);
        m_lineTooLong = false;
        from = newline + 1;
    }
    if (marker != std::string::npos) {
        // The end marker is printed after the show's last line feed; anything before it on its line is the show's.
        if (from < marker && !m_lineTooLong)
            takeShowLine(std::string_view(m_pending).substr(from, marker - from), false);
        // What follows is kept for the key-by-key reads, so that the result never depends on where deliveries split.
        m_pending.erase(0, marker + end.size());
        endShow();
        return;
    }
    m_pending.erase(0, from);
    if (!m_lineTooLong && m_pending.size() > kMaxValue) {
        takeShowLine(m_pending, true);
        m_lineTooLong = true;
    }
    // Of a line being dropped only what may start the end marker is kept.
    if (m_lineTooLong && m_pending.size() >= end.size())
        m_pending.erase(0, m_pending.size() - (end.size() - 1));
}

// One line of the show: an entry "name=value", its trailer, or the rest of the entry before it, whose value held a
// line break. `cut`: the line went on past any value's length and is only its beginning.
void ReadBack::takeShowLine(std::string_view line, bool cut)
{
    // The boot identity comes before any entry; the run's number keeps a stored value from passing for it.
    if (!m_boot && !m_anyEntry && !m_entry && line.starts_with(m_prefix + std::string(kBoot))) {
        takeBootLine(line.substr(m_prefix.size() + kBoot.size()));
        return;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || !isEntryName(line.substr(0, eq))) {
        if (isShowTrailer(line)) {
            m_entry.reset();
            return;
        }
        if (m_entry)
            m_unclear[*m_entry] = true;
        return;
    }
    m_anyEntry = true;
    // However the deliveries split it, a line longer than any value is not taken.
    cut = cut || line.size() > kMaxValue;
    const std::string_view name = line.substr(0, eq);
    // A name listed twice may be the rest of a value that held a line break, at either place: the entries just
    // before both are as unclear as the name.
    const auto [seen, first] = m_seen.emplace(name, m_entry);
    if (!first) {
        for (const std::optional<std::size_t> before : { seen->second, m_entry }) {
            if (before)
                m_unclear[*before] = true;
        }
    }
    m_entry.reset();
    for (std::size_t i = 0; i < m_expected.size(); ++i) {
        if (m_expected[i].key != name)
            continue;
        m_entry = i;
        if (!first)
            m_unclear[i] = true;
        else if (cut)
            m_tooLong[i] = true;
        else
            m_shown[i] = std::string(line.substr(eq + 1));
    }
}

void ReadBack::takeBootLine(std::string_view line)
{
    m_boot = parseBootIdentity(line).value_or(BootIdentity {});
}

void ReadBack::endShow()
{
    std::vector<std::string> reads;
    for (std::size_t i = 0; i < m_expected.size(); ++i) {
        // A router whose nvram has no "show" (it printed no entry at all) has every key read on its own.
        if (!m_anyEntry || m_unclear[i]) {
            m_tooLong[i] = false;
            // "%s" prints the value as it is; after it, the substitution's own end keeps its trailing line breaks.
            const std::string index = std::to_string(i + 1);
            reads.push_back("printf 'PLV_%d_%d=%s=PLV_%d_%d.\\n'" + m_number + " " + index + " \"$(nvram get "
                            + shellKey(m_expected[i].key) + "; printf " + kValueEnd + ")\"" + m_number + " " + index);
        } else if (!m_tooLong[i]) {
            // A key the show does not list reads as "nvram get" prints it: nothing.
            m_answers[i] = m_shown[i].value_or(std::string());
        }
    }
    m_shown.clear();
    m_seen.clear();
    if (reads.empty()) {
        m_stage = Stage::Finished;
        return;
    }
    reads.push_back(m_endLine);
    m_due = std::move(reads);
    m_stage = Stage::ReadingKeys;
}

// Finds the next marker of the key-by-key reads in m_pending and acts on it. Markers look like "<prefix>7=" (key 7's
// value starts), "=<prefix>7." (it ends) and "<prefix>END".
ReadBack::Scan ReadBack::scanMarker()
{
    std::size_t at = m_pending.find(m_prefix);
    // However the deliveries split, a value longer than any nvram value is dropped, not taken. (What is printed
    // after a value in its markers adds a line feed and the end mark.)
    if (m_inValue && std::min(at, m_pending.size()) > kMaxValue + 2) {
        m_tooLong[*m_inValue] = true;
        m_inValue.reset();
    }
    if (at == std::string::npos) {
        if (!m_inValue && m_pending.size() >= m_prefix.size())
            m_pending.erase(0, m_pending.size() - (m_prefix.size() - 1));
        return Scan::NeedMore;
    }
    if (!m_inValue) {
        m_pending.erase(0, at);
        at = 0;
    }
    const std::size_t after = at + m_prefix.size();
    const std::string_view rest = std::string_view(m_pending).substr(after);
    if (rest.starts_with(kEnd)) {
        m_stage = Stage::Finished;
        return Scan::Consumed;
    }
    if (kEnd.starts_with(rest))
        return Scan::NeedMore;
    std::size_t digits = 0;
    while (digits < rest.size() && digits <= kMaxIndexDigits && isDigit(rest[digits]))
        ++digits;
    if (digits == rest.size())
        return Scan::NeedMore;
    std::size_t index = 0;
    // Only the shell's own form of the number: no leading zero.
    const bool indexed = digits > 0 && digits <= kMaxIndexDigits && rest[0] != '0';
    if (indexed)
        std::from_chars(rest.data(), rest.data() + digits, index);
    const bool known = indexed && index >= 1 && index <= m_expected.size();
    const char mark = rest[digits];

    if (m_inValue && known && mark == '.' && index == *m_inValue + 1 && at > 0 && m_pending[at - 1] == '=') {
        std::string value = m_lineEnd == LineEnd::CrLf
            ? withoutTerminalCrs(std::string_view(m_pending).substr(0, at - 1))
            : m_pending.substr(0, at - 1);
        // What the substitution printed: the value, its line feed unless the key is not held, then the end mark.
        if (value.ends_with(kValueEnd)) {
            value.pop_back();
            if (value.ends_with(m_lineEnd == LineEnd::Cr ? '\r' : '\n'))
                value.pop_back();
            std::optional<std::string> &answer = m_answers[*m_inValue];
            if (!answer && !m_tooLong[*m_inValue])
                answer = std::move(value);
        }
        m_inValue.reset();
        m_pending.erase(0, after + digits + 1);
        return Scan::Consumed;
    }
    // Any other marker inside a value means the value's end was lost; the key stays unanswered.
    m_inValue.reset();
    if (known && mark == '=') {
        m_inValue = index - 1;
        m_pending.erase(0, after + digits + 1);
    } else {
        m_pending.erase(0, after);
    }
    return Scan::Consumed;
}

ReadBack ReadBack::reading(const std::vector<std::string> &keys, std::uint32_t run)
{
    std::vector<NvramValue> expected;
    for (const std::string &key : keys)
        expected.push_back({ key, {} });
    return ReadBack(std::move(expected), run);
}

std::vector<ReadValue> ReadBack::values() const
{
    std::vector<ReadValue> values;
    for (std::size_t i = 0; i < m_expected.size(); ++i)
        values.push_back({ m_expected[i].key, m_answers[i], !m_answers[i] && m_tooLong[i] });
    return values;
}

std::vector<std::string> ReadBack::missing() const
{
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < m_expected.size(); ++i) {
        if (!m_answers[i])
            keys.push_back(m_expected[i].key);
    }
    return keys;
}

std::vector<Difference> ReadBack::differences() const
{
    return compare(m_expected, values());
}

std::uint32_t randomRunNumber()
{
    std::random_device source;
    return std::uniform_int_distribution<std::uint32_t>(100000000, 999999999)(source);
}

std::uint32_t randomRunNumberBeside(std::uint32_t verifyRun)
{
    for (;;) {
        const std::uint32_t run = randomRunNumber();
        if (run != verifyRun && run + 1 != verifyRun && run != verifyRun + 1)
            return run;
    }
}
