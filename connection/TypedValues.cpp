/*
 * Turns key and value pairs into shell command lines, all or nothing. Each key and value is
 * checked before its line is built, and the first that fails drops the lines already made.
 */
#include "TypedValues.h"

#include <cstdio>

std::string whyNotTypable(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so that UTF-8 bytes from 0x80 up pass the test below; as a signed char they
        // would be negative and refused.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != 0x7f)
            continue;
        const char *what = c == '\n' ? "a line feed"
            : c == '\r'              ? "a carriage return"
            : c == 0                 ? "a NUL byte"
                                     : nullptr;
        char byte[48];
        if (!what) {
            std::snprintf(byte, sizeof byte, "the control byte 0x%02X", unsigned(c));
            what = byte;
        }
        // Counted from 1: "a", tab, "b" gives "holds the control byte 0x09 at byte 2".
        return std::string("holds ") + what + " at byte " + std::to_string(i + 1)
            + ", which cannot be typed on one line";
    }
    return {};
}

std::optional<std::vector<std::string>> setLines(const std::vector<NvramValue> &values, std::string &error)
{
    std::vector<std::string> lines;
    for (const NvramValue &value : values) {
        std::string why;
        if (value.key.empty())
            why = "an empty key cannot be set";
        else if (value.key.find('=') != std::string::npos)
            why = "a key holding \"=\" cannot be set";
        else if (why = whyNotTypable(value.key); !why.empty())
            why = "the key " + why;
        else if (why = whyNotTypable(value.value); !why.empty())
            why = "the value " + why;
        // `why` is still empty only when both the key and the value passed.
        if (!why.empty()) {
            error = value.key + ": " + why;
            return std::nullopt;
        }
        lines.push_back(setCommand(value, Quoting::Single));
    }
    return lines;
}
