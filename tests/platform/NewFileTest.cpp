/*
 * Checks writeNewFile against a real directory: what it returns, the bytes that land on disk and
 * the names the directory holds afterwards. Each test gets its own fixture, so it starts in an
 * empty directory that is removed when the test ends. On Linux a further test watches the
 * directory through inotify while the write runs, because a listing taken afterwards can't show a
 * name that came and went.
 */
#include "NewFile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>

#ifdef __linux__
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

struct NewFileFixture : testing::Test
{
    // The random suffix keeps tests running at the same time out of each other's directories.
    fs::path directory = fs::temp_directory_path() / ("portloom-newfile-" + std::to_string(std::random_device()()));

    NewFileFixture() { fs::create_directories(directory); }
    ~NewFileFixture() override { fs::remove_all(directory); }

    // A file that can't be opened also reads as "", so an empty result alone doesn't prove that
    // the file exists.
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
    // The explicit length 9 (5 letters, NUL, 0xFF, CR, LF) carries the text past the NUL, where a
    // plain literal would end after "first".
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
    // directory_iterator gives entries in no specified order.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string> { "backup.json", "empty" }));
}

TEST_F(NewFileFixture, ADirectoryThatIsNotThereFails)
{
    std::string error;
    EXPECT_EQ(writeNewFile((directory / "missing" / "backup.json").string(), "x", error), NewFileResult::Failed);
    // The system's words alone: the caller names the file, and no temporary name reaches the user.
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("tmp"), std::string::npos) << error;
    EXPECT_TRUE(names().empty());
}

#ifdef __linux__
// The file has no name before it is whole, so a program killed while it writes (a second Ctrl+C during a backup)
// leaves nothing behind: the directory sees one name appear, the file's own.
TEST_F(NewFileFixture, NoOtherNameEverAppears)
{
    // Non-blocking, so the read loop below ends with -1 once the queue is drained instead of
    // waiting forever.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, directory.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    std::string error;
    EXPECT_EQ(writeNewFile((directory / "backup.json").string(), std::string(100000, 'x'), error),
              NewFileResult::Written)
        << error;
    std::vector<std::string> appeared;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (const char *at = buffer; at < buffer + n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(at);
            if (event->len > 0)
                appeared.emplace_back(event->name);
            // len counts the name with its NUL padding, so this step lands on the next event's
            // header.
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    EXPECT_EQ(appeared, std::vector<std::string> { "backup.json" });
}
#endif
