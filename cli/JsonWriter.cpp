/*
 * Writes raw bytes as JSON without failing on malformed input. Both text walks advance by
 * utf8Sequence, whose length of 0 marks a byte that starts no well-formed sequence: quoteJson then
 * substitutes a character, while isJsonText answers false. bytesJson asks isJsonText first, so the
 * lossy substitution is never reached from there and the value can be recovered exactly.
 */
#include "JsonWriter.h"

#include "Utf8.h"

std::string quoteJson(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    while (!text.empty()) {
        char32_t codePoint = 0;
        const std::size_t length = utf8Sequence(text, codePoint);
        if (length == 0) {
            // Not text: the replacement character keeps the output valid UTF-8 and says something was there.
            out += "\\ufffd";
            // Dropping a single byte guarantees progress and lets a valid sequence right behind it
            // still be read.
            text.remove_prefix(1);
            continue;
        }
        if (codePoint == '"' || codePoint == '\\') {
            out += '\\';
            out += static_cast<char>(codePoint);
        } else if (codePoint == '\n') {
            out += "\\n";
        } else if (codePoint == '\r') {
            out += "\\r";
        } else if (codePoint == '\t') {
            out += "\\t";
        } else if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0)) {
            // C0, DEL and C1 control characters would act on a terminal; escaped they are only read.
            out += "\\u00";
            out += kHex[codePoint >> 4];
            out += kHex[codePoint & 0xF];
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    out += '"';
    return out;
}

bool isJsonText(std::string_view bytes)
{
    while (!bytes.empty()) {
        char32_t codePoint = 0;
        const std::size_t length = utf8Sequence(bytes, codePoint);
        if (length == 0)
            return false;
        bytes.remove_prefix(length);
    }
    return true;
}

std::string bytesJson(std::string_view bytes)
{
    if (isJsonText(bytes))
        return quoteJson(bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0xF];
    }
    return "{\"hex\": \"" + hex + "\"}";
}
