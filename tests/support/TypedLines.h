#pragma once

// What typed lines do to nvram, read back from their text as the router's shell reads them. The program itself never
// parses its lines: a script is data (CommandScript::sets) and its lines are rendered from it. Tests use this reading
// to check that what was typed sets exactly the values meant.

#include "NvramValues.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace typedlines {

// The words of one command line, quotes and backslashes removed as a POSIX shell removes them; nothing when a quote
// is left open.
inline std::optional<std::vector<std::string>> shellWords(std::string_view line)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\\') {
            if (++i < line.size())
                word.push_back(line[i]);
        } else if (c == '\'') {
            const std::size_t end = line.find('\'', i + 1);
            if (end == std::string_view::npos)
                return std::nullopt;
            word.append(line.substr(i + 1, end - i - 1));
            i = end;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i >= line.size())
                    return std::nullopt;
                const char d = line[i];
                if (d == '"')
                    break;
                if (d == '\\' && i + 1 < line.size()
                    && std::string_view("\"\\$`").find(line[i + 1]) != std::string_view::npos)
                    word.push_back(line[++i]);
                else
                    word.push_back(d);
            }
        } else {
            word.push_back(c);
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

} // namespace typedlines

/// The keys that `lines` set with "nvram set KEY=VALUE" (several pairs on one line too), each once, in the order of
/// its first set, with the value of its last set, or empty after an "nvram unset KEY". Quotes and backslashes are
/// removed as the router's shell removes them; `$` and backquotes are taken as they stand.
inline std::vector<NvramValue> finalValues(const std::vector<std::string> &lines)
{
    std::vector<NvramValue> sets;
    for (const std::string &line : lines) {
        const auto words = typedlines::shellWords(line);
        if (!words || words->empty() || words->front() != "nvram")
            continue;
        // The router's nvram takes several verbs in one call, each with its argument.
        for (std::size_t i = 1; i + 1 < words->size(); ++i) {
            const std::string &verb = (*words)[i];
            const std::string &argument = (*words)[i + 1];
            if (verb == "set") {
                const std::size_t eq = argument.find('=');
                if (eq == std::string::npos || eq == 0)
                    break;
                sets.push_back({ argument.substr(0, eq), argument.substr(eq + 1) });
                ++i;
            } else if (verb == "unset") {
                sets.push_back({ argument, {} });
                ++i;
            } else if (verb == "get") {
                ++i;
            } else if (verb != "show" && verb != "commit") {
                break;
            }
        }
    }
    return finalValues(sets);
}

/// The index of the first "nvram commit" line of `lines`, or lines.size() when there is none.
inline std::size_t commitLine(const std::vector<std::string> &lines)
{
    const auto it = std::find_if(lines.begin(), lines.end(), [](const std::string &line) {
        const auto words = typedlines::shellWords(line);
        return words && words->size() == 2 && (*words)[0] == "nvram" && (*words)[1] == "commit";
    });
    return std::size_t(it - lines.begin());
}
