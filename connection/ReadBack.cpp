#include "ReadBack.h"

#include "TypedValues.h"

#include <algorithm>
#include <charconv>
#include <random>

namespace {

// More than the router's whole nvram holds; a value that grows past it has lost its closing marker.
constexpr std::size_t kMaxValue = 0x10000;
// A key's index in a marker never has more digits than this.
constexpr std::size_t kMaxIndexDigits = 6;
constexpr std::string_view kEnd = "END";

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

ReadBack::ReadBack(std::vector<NvramValue> expected, std::uint32_t run)
    : m_expected(std::move(expected))
    , m_prefix("PLV_" + std::to_string(run) + "_")
    , m_answers(m_expected.size())
    , m_tooLong(m_expected.size())
{
    // The typed line shows "$((run*1))" where the output shows the number, so only the shell's output holds the
    // prefix.
    const std::string computed = "PLV_$((" + std::to_string(run) + "*1))_";
    for (std::size_t i = 0; i < m_expected.size(); ++i) {
        const std::string index = std::to_string(i + 1);
        m_lines.push_back("echo \"" + computed + index + "=$(nvram get " + shellKey(m_expected[i].key) + ")=" + computed
                          + index + ".\"");
    }
    m_lines.push_back("echo " + computed + std::string(kEnd));
}

bool ReadBack::take(std::string_view received)
{
    if (m_finished)
        return true;
    m_pending.append(received);
    while (!m_finished && scanMarker() == Scan::Consumed) { }
    return m_finished;
}

// Finds the next marker in m_pending and acts on it. Markers look like "<prefix>7=" (key 7's value starts),
// "=<prefix>7." (it ends) and "<prefix>END".
ReadBack::Scan ReadBack::scanMarker()
{
    std::size_t at = m_pending.find(m_prefix);
    if (at == std::string::npos) {
        if (m_inValue && m_pending.size() > kMaxValue) {
            m_tooLong[*m_inValue] = true;
            m_inValue.reset();
        }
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
        m_finished = true;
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
        std::optional<std::string> &answer = m_answers[*m_inValue];
        if (!answer)
            answer = m_pending.substr(0, at - 1);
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
