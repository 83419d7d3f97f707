/*
 * Pins down the bytes utf8ToGbk gives for UTF-8 input, including characters GBK cannot hold and
 * input that is not valid UTF-8. One test runs a table of short cases, the other converts text of
 * many hundred bytes. Expected values are literal GBK bytes, so no second converter is involved.
 */
#include "TextEncoding.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct Case
{
    const char *name;
    std::string utf8;
    std::string gbk;
};

} // namespace

// The same table holds on every system the program is built for, whatever converts the text there.
TEST(Utf8ToGbk, Table)
{
    std::string printable;
    for (char ch = ' '; ch <= '~'; ++ch)
        printable.push_back(ch);
    // A character with no GBK form becomes one ?, so two Hangul syllables give two, while a
    // malformed run such as \x80\xBF gives a single ?. Literals are split where a hex digit
    // follows a hex escape, because the escape would swallow it.
    const std::vector<Case> cases = {
        { "empty", "", "" },
        { "printable ASCII", printable, printable },
        { "ASCII controls and NUL", std::string("a\0b\t\r\n\x7F", 7), std::string("a\0b\t\r\n\x7F", 7) },
        { "password", "密码", "\xC3\xDC\xC2\xEB" },
        { "administrator", "管理员", "\xB9\xDC\xC0\xED\xD4\xB1" },
        { "router", "路由器", "\xC2\xB7\xD3\xC9\xC6\xF7" },
        { "mixed with ASCII", "Wo密码2024",
          "Wo\xC3\xDC\xC2\xEB"
          "2024" },
        { "full-width punctuation", "！￥·—", "\xA3\xA1\xA3\xA4\xA1\xA4\xA1\xAA" },
        { "circled digit", "①", "\xA2\xD9" },
        { "euro sign", "€", "\x80" },
        { "emoji", "a😀b", "a?b" },
        { "Hangul", "한글", "??" },
        { "check mark", "✓x", "?x" },
        { "ideograph outside GBK", "㐀中", "?\xD6\xD0" },
        { "invalid bytes",
          "a\xFF"
          "b\xFE",
          "a?b?" },
        { "cut off at the end", "a\xE4", "a?" },
        { "cut off before a character",
          "\xE5\xAF"
          "码",
          "?\xC2\xEB" },
        { "stray continuation bytes", "\x80\xBFx", "?x" },
        { "overlong form",
          "\xC0\xAF"
          "a",
          "?a" },
        { "surrogate",
          "\xED\xA0\x80"
          "a",
          "?a" },
        { "beyond U+10FFFF",
          "\xF4\x90\x80\x80"
          "a",
          "?a" },
    };
    for (const auto &[name, utf8, gbk] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(utf8ToGbk(utf8), gbk);
    }
}

// Long text: two-byte forms keep whole across whatever chunks the conversion works in.
TEST(Utf8ToGbk, LongText)
{
    std::string utf8;
    std::string gbk;
    // Every seventh pass, from 0 to 294, adds a one-byte x, which flips the two-byte forms after
    // it between even and odd offsets.
    for (int i = 0; i < 300; ++i) {
        utf8 += i % 7 == 0 ? "x密" : "码";
        gbk += i % 7 == 0 ? "x\xC3\xDC" : "\xC2\xEB";
    }
    EXPECT_EQ(utf8ToGbk(utf8), gbk);
    EXPECT_EQ(utf8ToGbk(std::string(1000, 'x') + "😀中"), std::string(1000, 'x') + "?\xD6\xD0");
}
