/*
 * Builds the text of the settings viewer from what was read. readReportText first indexes the
 * values by key, then writes the address, the count of unanswered keys, the planned changes, the
 * VLAN map and the WAN lines. Values pass through shownValue, so control characters or broken
 * bytes from the router cannot disturb the layout, and missing, empty or overlong ones are
 * replaced by marks.
 */
#include "ReadReport.h"

#include "CommandScript.h"
#include "LayoutKeys.h"
#include "OutcomeBoxes.h"
#include "Utf8.h"

#include <cstdio>
#include <map>
#include <set>

namespace {

using namespace WindowTexts;

const std::string kNotRead(kNotReadMark);
const std::string kEmpty(kEmptyMark);
const std::string kTooLong(kTooLongMark);

std::string escaped(unsigned char byte)
{
    // Room for a backslash, an x, two hex digits and the terminating null, as in \x1B.
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02X", byte);
    return text;
}

// A value that may not be there: the not-read mark, the empty mark, or the value as shown.
std::string shownOrMarked(const std::optional<std::string> &value)
{
    if (!value)
        return kNotRead;
    if (value->empty())
        return kEmpty;
    return shownValue(*value);
}

// Here an empty value appears as a pair of quotes, so the empty mark is not needed. The not-read
// mark stands without quotes and cannot be mistaken for a value.
std::string quotedOrMarked(const std::optional<std::string> &value)
{
    return value ? "\"" + shownValue(*value) + "\"" : kNotRead;
}

} // namespace

std::string shownValue(std::string_view value)
{
    std::string shown;
    for (std::size_t i = 0; i < value.size();) {
        char32_t codePoint = 0;
        const std::size_t length = utf8Sequence(value.substr(i), codePoint);
        const auto lead = static_cast<unsigned char>(value[i]);
        // C1 controls are U+0080..U+009F, written C2 80..C2 9F.
        const bool control = length == 1
            ? (lead < 0x20 || lead == 0x7F)
            : length == 2 && lead == 0xC2 && static_cast<unsigned char>(value[i + 1]) < 0xA0;
        // Only this one byte is escaped and reading resumes at the next, so a broken byte does not
        // take the readable text after it along.
        if (length == 0) {
            shown += escaped(lead);
            ++i;
            continue;
        }
        // Each byte of the character gets its own escape: U+0085 comes out as \xC2\x85.
        if (control) {
            for (std::size_t k = 0; k < length; ++k)
                shown += escaped(static_cast<unsigned char>(value[i + k]));
        } else if (lead == '\\' || lead == '"') {
            // Doubling the backslash keeps a value that really contains the characters \x41 apart
            // from an escaped byte.
            shown += '\\';
            shown += value[i];
        } else {
            shown.append(value.substr(i, length));
        }
        i += length;
    }
    return shown;
}

std::string readReportText(const ReadReport &report)
{
    std::map<std::string, std::optional<std::string>> values;
    std::set<std::string> tooLong;
    for (const ReadValue &read : report.values) {
        // If a key is listed twice, the later value wins, but a too-long flag from either entry
        // stays.
        values[read.key] = read.value;
        if (read.tooLong)
            tooLong.insert(read.key);
    }
    const auto valueOf = [&](const std::string &key) {
        const auto found = values.find(key);
        return found == values.end() ? std::optional<std::string>() : found->second;
    };
    // A value dropped for its length was answered: it is shown as too long, not as unread.
    const auto shown
        = [&](const std::string &key) { return tooLong.contains(key) ? kTooLong : shownOrMarked(valueOf(key)); };

    std::string text = filled(kReadAddressLine, { report.address }) + "\n";
    std::size_t notRead = 0;
    // Only listed entries are counted. A key absent from the list is still marked as not read
    // below, without adding to this number.
    for (const ReadValue &read : report.values)
        notRead += read.value || read.tooLong ? 0 : 1;
    if (notRead > 0)
        text += filled(kReadUnansweredLine, { std::to_string(notRead) }) + "\n";
    // What an apply would change comes first, so the operator sees it without scrolling past 64 WANs.
    if (report.plan) {
        text += "\n" + std::string(kReadChangesHeading) + "\n";
        for (const Difference &change : report.plan->changes)
            text += change.key + ": " + quotedOrMarked(change.actual) + " -> " + quotedOrMarked(change.expected) + "\n";
        if (report.plan->freshMacs > 0)
            text += filled(kReadFreshMacsLine, { std::to_string(report.plan->freshMacs) }) + "\n";
        if (report.plan->upToDate())
            text += std::string(kReadNoChange) + "\n";
    }
    text += "\n";
    text += filled(kReadVlanMap, { shown("jhl_vlan") }) + "\n";
    for (int wan = 0; wan < kMaxWans; ++wan) {
        const std::optional<std::string> mac = valueOf(macKey(wan));
        text += filled(kReadWan, { std::to_string(wan + 1), shown(interfaceKey(wan)) });
        // This test comes before the one for a missing value, because a MAC dropped for its length
        // would otherwise be reported as not read. The lambda used for the interface does not fit
        // here, since an empty MAC has its own wording.
        if (tooLong.contains(macKey(wan)))
            text += "MAC" + kTooLong;
        else if (!mac)
            text += "MAC" + kNotRead;
        else if (mac->empty())
            text += kReadNoMac;
        else
            text += "MAC " + shownValue(*mac);
        text += "\n";
    }
    return text;
}
