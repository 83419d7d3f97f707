#include "Arguments.h"
#include "Password.h"
#include "SettingsFile.h"
#include "TextFileCheck.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

const std::string kUtf16Message
    = "UTF-16 text (what Windows PowerShell 5.1 writes with > or Out-File); save it as UTF-8, e.g. with "
      "Set-Content -Encoding utf8 or Notepad's Save As, encoding UTF-8";
const std::string kNulMessage
    = "NUL bytes, which UTF-8 text never holds (UTF-16 without its mark reads so); save it as UTF-8";

struct Case
{
    const char *name;
    std::string bytes;
    std::string text; ///< What is left to parse, when the file is taken.
    std::string error;
};

// What editors on Windows write, and what the readers make of it.
const std::vector<Case> kCases = {
    { "plain", "密码\r\n", "密码\r\n", "" },
    { "empty", "", "", "" },
    { "UTF-8 mark", "\xEF\xBB\xBF密码\n", "密码\n", "" },
    { "UTF-8 mark alone", "\xEF\xBB\xBF", "", "" },
    { "mark inside the text stays", "a\xEF\xBB\xBF", "a\xEF\xBB\xBF", "" },
    { "UTF-16 little-endian", std::string("\xFF\xFEp\0w\0\r\0\n\0", 10), "", kUtf16Message },
    { "UTF-16 big-endian", std::string("\xFE\xFF\0p\0w", 6), "", kUtf16Message },
    { "UTF-16 without a mark", std::string("p\0w\0", 4), "", kNulMessage },
    { "NUL after the mark", std::string("\xEF\xBB\xBFpw\0", 6), "", kNulMessage },
};

std::filesystem::path pathOf(const std::string &utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

/// A folder of the test's own holding files with Chinese names, as an operator names them.
class TextFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = std::filesystem::temp_directory_path()
            / ("portloom-cli-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    /// Writes `bytes` to the file `name` in the folder and returns its path as UTF-8.
    std::string write(const std::string &name, const std::string &bytes) const
    {
        const std::filesystem::path path = m_folder / pathOf(name);
        std::ofstream(path, std::ios::binary) << bytes;
        const std::u8string utf8 = path.u8string();
        return std::string(utf8.begin(), utf8.end());
    }

    std::filesystem::path m_folder;
};

} // namespace

TEST(CheckTextFile, Table)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        std::string_view text = c.bytes;
        EXPECT_EQ(checkTextFile(text), c.error);
        if (c.error.empty()) {
            EXPECT_EQ(text, c.text);
        }
    }
}

// Each reader of a text file takes the table's files as the table says, by a Chinese file name: the password is the
// first line without the mark, and what is refused is refused with the same words by all three.
TEST_F(TextFiles, ReadersTakeTheTable)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const std::string passwordFile = write("密码.txt", c.bytes);
        const std::optional<std::string> password = obtainPassword(passwordFile, error);
        if (c.error.empty()) {
            EXPECT_EQ(password, std::optional<std::string>(firstLine(c.text)));
        } else {
            EXPECT_EQ(password, std::nullopt);
            EXPECT_EQ(error, "the password file " + passwordFile + ": " + c.error);
        }

        if (c.error.empty())
            continue;
        CliOptions options;
        options.routersFile = write("路由器.txt", c.bytes);
        EXPECT_FALSE(loadRouterFile(options, error));
        EXPECT_EQ(error, options.routersFile + ": " + c.error);
        EXPECT_EQ(readSettingsFile(options.routersFile, error), std::nullopt);
        EXPECT_EQ(error, options.routersFile + ": " + c.error);
    }
}

// A file past the limit is refused by what was read up to it, whatever follows; the routers file as the settings file.
TEST_F(TextFiles, OverLongFilesAreRefusedAlike)
{
    const std::string name = write("大.txt", std::string(kMaxSettingsBytes + 1, '#'));
    std::string error;
    EXPECT_EQ(readSettingsFile(name, error), std::nullopt);
    EXPECT_EQ(error, name + ": larger than 1024 KiB; a settings file is a few lines");
    CliOptions options;
    options.routersFile = name;
    EXPECT_FALSE(loadRouterFile(options, error));
    EXPECT_EQ(error, name + ": larger than 1024 KiB; a routers file is one address a line");
    // At the limit it is read.
    options.routersFile = write("满.txt", "127.0.0.1\n" + std::string(kMaxRoutersFileBytes - 10, '#'));
    EXPECT_TRUE(loadRouterFile(options, error)) << error;
}

TEST_F(TextFiles, MarkedFilesParse)
{
    CliOptions options;
    options.routersFile = write("路由器 列表.txt", "\xEF\xBB\xBF# 机房\r\n127.0.0.1:2323\r\n");
    std::string error;
    ASSERT_TRUE(loadRouterFile(options, error)) << error;
    ASSERT_EQ(options.routers.size(), 1u);

    const std::string settings = write("设置.json", "\xEF\xBB\xBF{\"reboot\": false}");
    const std::optional<TWanSettings> read = readSettingsFile(settings, error);
    ASSERT_TRUE(read.has_value()) << error;
    EXPECT_FALSE(read->reboot);
}

// The password from the environment arrives as written, whatever the system's code page: on Windows the value is set
// as Unicode, as a shell sets it, and the C runtime's narrow copy of it would hold "??x" in code page 1252.
TEST(PasswordSources, EnvironmentValueArrivesAsWritten)
{
#ifdef _WIN32
    ASSERT_EQ(_wputenv_s(L"PORTLOOM_PASSWORD", L"\x5BC6\x7801x"), 0);
#else
    ASSERT_EQ(setenv("PORTLOOM_PASSWORD", "密码x", 1), 0);
#endif
    std::string error;
    EXPECT_EQ(obtainPassword("", error), std::optional<std::string>("密码x")) << error;
#ifdef _WIN32
    _wputenv_s(L"PORTLOOM_PASSWORD", L"");
#else
    unsetenv("PORTLOOM_PASSWORD");
#endif
}
