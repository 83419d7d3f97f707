#include "ShellWords.h"

#include "TypedValues.h"

#include <gtest/gtest.h>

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
