/*
 * Checks that nvram values survive being typed into a shell. setLines() turns key and value pairs
 * into quoted "nvram set" lines or refuses them all with a reason, and finalValues() reads such
 * lines back as a shell would. A round trip joins the two, while fixed expectations pin each side
 * alone, so matching mistakes in both cannot cancel out.
 */
#include "TypedValues.h"

#include "TypedLines.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

// Values a router may hold that a shell would otherwise read differently, expand or run.
const std::vector<std::string> kHostileValues = {
    "",
    "eth1.1",
    "it's",
    "''",
    "'",
    R"(a "quoted" word)",
    R"(back\slash\\ and \')",
    "$HOME $(reboot) ${x} $((1+1))",
    "`nvram commit`",
    "a; reboot; b",
    "  spaces  at both ends  ",
    "eth1|1,2,3<",
    "&& || > < | * ? [a] ~ # !",
    "中文 \xD6\xD0 \x80\xFF\xFE",
};

} // namespace

TEST(ShellQuote, FormAndTypedLines)
{
    // Nothing can be escaped inside single quotes, so the quote closes the string, adds \' and
    // opens it again.
    EXPECT_EQ(shellQuote("it's"), R"('it'\''s')");
    EXPECT_EQ(shellQuote(""), "''");
    EXPECT_EQ(shellKey("wan_ifname"), "wan_ifname");
    EXPECT_EQ(shellKey("odd key'"), R"('odd key'\''')");
    std::string error;
    EXPECT_EQ(setLines({ { "jhl_vlan", "eth1|1,2<" }, { "wan_ifname", "it's" } }, error),
              (std::vector<std::string> { "nvram set jhl_vlan='eth1|1,2<'", R"(nvram set wan_ifname='it'\''s')" }));
}

TEST(ShellQuote, EveryValueReadsBackExactly)
{
    std::vector<NvramValue> values;
    // Numbered keys, k0 to k13, keep one value from replacing another when the lines are read
    // back.
    for (std::size_t i = 0; i < kHostileValues.size(); ++i)
        values.push_back({ "k" + std::to_string(i), kHostileValues[i] });
    values.push_back({ "odd key '$x'", "v" });
    std::string error;
    const auto lines = setLines(values, error);
    // Must be ASSERT: the next line dereferences the optional, which is undefined when setLines()
    // refused.
    ASSERT_TRUE(lines) << error;
    EXPECT_EQ(finalValues(*lines), values);
}

TEST(SetLines, RefusesWhatCannotTravelOnOneLine)
{
    // Positions in the messages count from 1, so the line feed in "a\nb" is at byte 2. Keys go
    // through the same check as values.
    const std::vector<std::pair<NvramValue, std::string>> cases = {
        { { "k", "a\nb" }, "k: the value holds a line feed at byte 2, which cannot be typed on one line" },
        { { "k", "ab\r" }, "k: the value holds a carriage return at byte 3, which cannot be typed on one line" },
        { { "k", "a\0b"s }, "k: the value holds a NUL byte at byte 2, which cannot be typed on one line" },
        { { "k", "a\tb" }, "k: the value holds the control byte 0x09 at byte 2, which cannot be typed on one line" },
        { { "k", "\x7f" }, "k: the value holds the control byte 0x7F at byte 1, which cannot be typed on one line" },
        { { "k", "\x03" }, "k: the value holds the control byte 0x03 at byte 1, which cannot be typed on one line" },
        { { "k\n", "v" }, "k\n: the key holds a line feed at byte 2, which cannot be typed on one line" },
        { { "", "v" }, ": an empty key cannot be set" },
        { { "a=b", "v" }, "a=b: a key holding \"=\" cannot be set" },
    };
    for (const auto &[value, reason] : cases) {
        SCOPED_TRACE(reason);
        // Fresh for each case, so a message left by an earlier one cannot satisfy the check.
        std::string error;
        // A good key before the bad one: nothing at all may be typed.
        EXPECT_EQ(setLines({ { "good", "1" }, value }, error), std::nullopt);
        EXPECT_EQ(error, reason);
    }
}

TEST(FinalValues, SingleQuotesAsAPosixShellReadsThem)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        { R"(nvram set k='a\b')", R"(a\b)" },    { R"(nvram set k='a"b')", R"(a"b)" },
        { R"(nvram set k='$x `y`')", "$x `y`" }, { R"(nvram set k='')", "" },
        { R"(nvram set k='a'\''b')", "a'b" },    { R"(nvram set k=a'b c'd)", "ab cd" },
        { R"(nvram set k='a'"b"\ c)", "ab c" },  { R"(nvram set 'k'='x y')", "x y" },
        { "nvram set k='a;b'", "a;b" },
    };
    for (const auto &[line, value] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(finalValues({ line }), (std::vector<NvramValue> { { "k", value } }));
    }
    // An open single quote sets nothing.
    EXPECT_EQ(finalValues({ "nvram set k='a" }), std::vector<NvramValue> {});
}
