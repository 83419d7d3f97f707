#include "NewFile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

namespace {

struct NewFileFixture : testing::Test
{
    fs::path directory = fs::temp_directory_path() / ("portloom-newfile-" + std::to_string(std::random_device()()));

    NewFileFixture() { fs::create_directories(directory); }
    ~NewFileFixture() override { fs::remove_all(directory); }

    std::string read(const fs::path &path) const
    {
        std::ifstream in(path, std::ios::binary);
        return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> list;
        for (const auto &entry : fs::directory_iterator(directory))
            list.push_back(entry.path().filename().string());
        return list;
    }
};

} // namespace

TEST_F(NewFileFixture, WritesWholeAndNeverReplaces)
{
    const std::string path = (directory / "backup.json").string();
    const std::string contents = std::string("first\0\xFF\r\n", 9) + std::string(100000, 'x');
    std::string error;
    EXPECT_EQ(writeNewFile(path, contents, error), NewFileResult::Written) << error;
    EXPECT_EQ(read(path), contents);

    EXPECT_EQ(writeNewFile(path, "second", error), NewFileResult::Exists);
    EXPECT_EQ(read(path), contents);
    EXPECT_EQ(writeNewFile((directory / "empty").string(), "", error), NewFileResult::Written) << error;
    EXPECT_EQ(read(directory / "empty"), "");
    // No temporary file stays behind.
    std::vector<std::string> files = names();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string> { "backup.json", "empty" }));
}

TEST_F(NewFileFixture, ADirectoryThatIsNotThereFails)
{
    std::string error;
    EXPECT_EQ(writeNewFile((directory / "missing" / "backup.json").string(), "x", error), NewFileResult::Failed);
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    EXPECT_TRUE(names().empty());
}
