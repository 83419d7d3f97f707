#pragma once

// A script's text form read back into lines, and the VLAN1 rule as it reads on those lines: references the tests hold
// the builders' output to.

#include "CommandScript.h"

#include <string>
#include <string_view>
#include <vector>

/// Splits a text form back into lines: CR LF, a bare CR or a bare LF ends a line; no trailing empty line.
inline std::vector<std::string> loadText(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
    return lines;
}

/// Replaces every occurrence of `pattern`, ASCII letter case ignored, in the text form of `lines` and reloads the list,
/// scanning left to right (replaced text is not scanned again): the rule as it reads on whole lines, where "eth1.1\""
/// matches a value's end by its closing quote.
inline void rewriteIgnoringCase(std::vector<std::string> &lines, std::string_view pattern, std::string_view replacement)
{
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    const std::string text = textForm(lines);
    const auto matchesAt = [&](size_t pos) {
        if (pattern.empty() || pos + pattern.size() > text.size())
            return false;
        for (size_t i = 0; i < pattern.size(); ++i) {
            if (lower(text[pos + i]) != lower(pattern[i]))
                return false;
        }
        return true;
    };
    std::string out;
    for (size_t pos = 0; pos < text.size();) {
        if (matchesAt(pos)) {
            out += replacement;
            pos += pattern.size();
        } else {
            out += text[pos++];
        }
    }
    lines = loadText(out);
}
