#include "ShellWords.h"

#include "TypedValues.h"

#include <gtest/gtest.h>
#include <tuple>
#include <vector>

// The emulator's shell must read the lines that type stored values back as the router's shell does: every byte of
// the value arrives, nothing in it runs.
TEST(ShellWords, TypedValuesArriveExactly)
{
    const std::vector<NvramValue> values = {
        { "a", "it's" },
        { "b", R"(a "quoted" \back\slash\\ word)" },
        { "c", "$HOME $(reboot) $((1+1)) `nvram commit`" },
        { "d", "a; reboot; b  &&  | > <" },
        { "e", "  中文 \xD6\xD0 \x80\xFE\xFF  " },
        { "f", "" },
        { "odd key '$x'", "v" },
    };
    std::string error;
    const auto lines = setLines(values, error);
    ASSERT_TRUE(lines) << error;
    ASSERT_EQ(lines->size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(values[i].key);
        bool ran = false;
        QByteArray shellError;
        const auto words = splitShellWords(
            QByteArray::fromStdString((*lines)[i]),
            [&ran](const QByteArray &) {
                ran = true;
                return QByteArray();
            },
            shellError);
        ASSERT_TRUE(words) << shellError.toStdString();
        EXPECT_FALSE(ran);
        EXPECT_EQ(
            *words,
            (QList<QByteArray> { "nvram", "set", QByteArray::fromStdString(values[i].key + "=" + values[i].value) }));
    }
}

// A redirection is read only where the shell reads one: a digit names the descriptor only when it stands alone right
// before the ">", and nothing quoted or escaped starts one.
TEST(ShellWords, Redirections)
{
    struct Case
    {
        const char *line;
        QList<QByteArray> words;
        QList<Redirection> redirections; // compared by descriptor, target, append, duplicate
    };
    const std::vector<Case> cases = {
        { "cat /proc/uptime 2>/dev/null", { "cat", "/proc/uptime" }, { { 2, "/dev/null", false, false } } },
        { "echo a >x b", { "echo", "a", "b" }, { { 1, "x", false, false } } },
        { "echo a>x", { "echo", "a" }, { { 1, "x", false, false } } },
        { "echo a2>x", { "echo", "a2" }, { { 1, "x", false, false } } },
        { "echo 2 >x", { "echo", "2" }, { { 1, "x", false, false } } },
        { "echo '2'>x", { "echo", "2" }, { { 1, "x", false, false } } },
        { "echo \\2>x", { "echo", "2" }, { { 1, "x", false, false } } },
        { "echo 12>x", { "echo" }, { { 12, "x", false, false } } },
        { "echo a 2>&1 >> y", { "echo", "a" }, { { 2, "1", false, true }, { 1, "y", true, false } } },
        { "echo '>x' \">y\" \\>z", { "echo", ">x", ">y", ">z" }, {} },
        { "echo a >\"$(printf x)\"", { "echo", "a" }, { { 1, "sub", false, false } } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        QByteArray error;
        const auto command = parseSimpleCommand(
            c.line, [](const QByteArray &) { return QByteArray("sub\n"); }, [] { return 0; }, error);
        ASSERT_TRUE(command) << error.toStdString();
        EXPECT_EQ(command->words, c.words);
        ASSERT_EQ(command->redirections.size(), c.redirections.size());
        for (qsizetype i = 0; i < c.redirections.size(); ++i) {
            const Redirection &got = command->redirections[i];
            const Redirection &want = c.redirections[i];
            EXPECT_EQ(std::tuple(got.fd, got.target, got.append, got.duplicate),
                      std::tuple(want.fd, want.target, want.append, want.duplicate));
        }
    }
    for (const char *line : { "echo >", "echo > >x" }) {
        SCOPED_TRACE(line);
        QByteArray error;
        EXPECT_FALSE(parseSimpleCommand(line, {}, {}, error));
        EXPECT_TRUE(error.startsWith("syntax error: unexpected ")) << error.toStdString();
    }
}

// "$?" is expanded bare, in double quotes and in arithmetic, never in single quotes.
TEST(ShellWords, LastStatus)
{
    QByteArray error;
    const auto command = parseSimpleCommand(
        "printf '%s %s %s' $? \"$(true)\" \"[$?]\" $(($?*2)) '$?' \\$?",
        [](const QByteArray &) { return QByteArray(); }, [] { return 7; }, error);
    ASSERT_TRUE(command) << error.toStdString();
    EXPECT_EQ(command->words, (QList<QByteArray> { "printf", "%s %s %s", "7", "", "[7]", "14", "$?", "$?" }));
}
