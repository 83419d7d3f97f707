#include "SystemText.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace {

/// Names and passwords as an operator on a Chinese system types them, and a few from other scripts.
const std::vector<std::string> kTexts = {
    "ascii", "密码", "路由器 列表", "管理员Admin2024", "Grüße €", "全角！（）", "emoji 😀",
};

std::filesystem::path pathOf(const std::string &utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string contentsOf(std::FILE *file)
{
    std::string text;
    char buffer[256];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    return text;
}

class SystemTextFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = std::filesystem::temp_directory_path()
            / ("portloom-text-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-"
               + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    std::string utf8Path(const std::string &name) const
    {
        const std::u8string path = (m_folder / pathOf(name)).u8string();
        return std::string(path.begin(), path.end());
    }

    std::filesystem::path m_folder;
};

} // namespace

// A file the system knows by a Unicode name opens by that name in UTF-8, and a file created by a UTF-8 name gets
// exactly that name: std::filesystem converts on its own, independently of the code being tested.
TEST_F(SystemTextFiles, NamesRoundTrip)
{
    for (const std::string &name : kTexts) {
        SCOPED_TRACE(name);
        std::ofstream(m_folder / pathOf(name + ".txt"), std::ios::binary) << name;
        std::FILE *file = SystemText::openFile(utf8Path(name + ".txt"), "rb");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(contentsOf(file), name);
        std::fclose(file);

        file = SystemText::openFile(utf8Path(name + " new.txt"), "wb");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
        EXPECT_TRUE(std::filesystem::exists(m_folder / pathOf(name + " new.txt")));
    }
    EXPECT_EQ(SystemText::openFile(utf8Path("缺少.txt"), "rb"), nullptr);
}

// Written to a file (or a pipe), the text stays the UTF-8 it was.
TEST_F(SystemTextFiles, WriteToFileKeepsUtf8)
{
    std::FILE *file = SystemText::openFile(utf8Path("out.txt"), "wb");
    ASSERT_NE(file, nullptr);
    std::string all;
    for (const std::string &text : kTexts) {
        EXPECT_TRUE(SystemText::write(file, text + "\n"));
        all += text + "\n";
    }
    std::fclose(file);
    std::ifstream in(m_folder / "out.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), all);
}

TEST(SystemText, MissingEnvironmentVariableIsNothing)
{
    EXPECT_FALSE(SystemText::environment("PORTLOOM_TEST_NEVER_SET").has_value());
}
