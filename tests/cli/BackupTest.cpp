/*
 * Checks the backup of a router's layout values as JSON text and as files on disk. A Backup goes
 * through backupJson to text and comes back through parseBackup, and the two must agree byte for
 * byte, even for values that are not UTF-8. Damaged or foreign text must be refused with file,
 * line and column. writeBackupFile and prepareBackupDirectory are tried on real folders under the
 * system's temporary directory, each with a random name so that runs at the same time stay apart,
 * and removed at the end of the test.
 */
#include "Backup.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>

using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// Values chosen to be hard to store: shell and JSON special characters, an empty string, control
// characters, and two that are not valid UTF-8. mac_wan also holds a zero byte; the s suffix keeps
// it, where a plain literal would end there.
Backup sample()
{
    return { { "127.0.0.1", 2323 },
             Edition::V1_6,
             "2026-12-15T11:45:07Z",
             {
                 { "jhl_vlan", "eth1|1,2<" },
                 { "wan_ifname", "" },
                 { "wan1_ifname", R"(it's "quoted" \ $(x) `y` ; a b)" },
                 { "wan2_ifname", "中文 \u00e9 \u0085 \x7f\t\n\r" },
                 { "mac_wan", "\xD6\xD0\x80\xFF"s + "\0x"s },
                 { "mac63_wan", "\xC0\xAF" },
             } };
}

} // namespace

TEST(Backup, UtcTime)
{
    using namespace std::chrono;
    // Part seconds are cut off, not rounded: 7.9 seconds gives 07.
    EXPECT_EQ(utcTime(sys_days { 2026y / 12 / 15 } + 11h + 45min + 7s + 900ms), "2026-12-15T11:45:07Z");
    EXPECT_EQ(utcTime(system_clock::time_point {}), "1970-01-01T00:00:00Z");
}

TEST(Backup, TextIsReadableJsonAndEveryByteRoundTrips)
{
    std::string error;
    const Backup backup = sample();
    const auto text = backupJson(backup, error);
    ASSERT_TRUE(text) << error;
    // Valid UTF-8 stays readable, with control characters such as U+0085 and U+007F escaped. A
    // value that is not UTF-8 becomes an object with two lowercase hex digits per byte, so D6 D0
    // 80 FF 00 78 is written as d6d080ff0078. The order of the values is that of the Backup.
    EXPECT_EQ(*text,
              "{\n"
              "  \"format\": \"portloom backup 1\",\n"
              "  \"router\": \"127.0.0.1:2323\",\n"
              "  \"edition\": \"1.6\",\n"
              "  \"time\": \"2026-12-15T11:45:07Z\",\n"
              "  \"values\": {\n"
              "    \"jhl_vlan\": \"eth1|1,2<\",\n"
              "    \"wan_ifname\": \"\",\n"
              "    \"wan1_ifname\": \"it's \\\"quoted\\\" \\\\ $(x) `y` ; a b\",\n"
              "    \"wan2_ifname\": \"中文 é \\u0085 \\u007f\\t\\n\\r\",\n"
              "    \"mac_wan\": {\"hex\": \"d6d080ff0078\"},\n"
              "    \"mac63_wan\": {\"hex\": \"c0af\"}\n"
              "  }\n"
              "}\n");
    EXPECT_EQ(parseBackup(*text, "b.json", error), backup) << error;

    // The hex form exists for values alone, so a key that is not UTF-8 cannot be written and the
    // whole backup fails. The message shows the bad byte as the replacement character U+FFFD,
    // itself escaped.
    EXPECT_FALSE(backupJson({ { "h", 23 }, Edition::V1_8, "2026-12-15T11:45:07Z", { { "k\xFF", "" } } }, error));
    EXPECT_EQ(error, R"(the key "k\ufffd" is not UTF-8 text)");
}

TEST(Backup, EveryCutShortFileIsRefused)
{
    std::string error;
    // The text ends in a brace and a newline. The loop's longest piece has size() - 2 characters
    // and so lacks just those two.
    const std::string text = *backupJson(sample(), error);
    // Cut anywhere before the closing brace, the file is refused; only trailing white space may go.
    for (std::size_t size = 0; size < text.size() - 1; ++size) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(parseBackup(text.substr(0, size), "b.json", error));
        // rfind with position 0 can match only at the start, so this asks whether the message
        // begins with the file name.
        EXPECT_EQ(error.rfind("b.json:", 0), 0u) << error;
    }
}

// Each row gives a text and the full message for it. Columns count from 1: head is 75 characters
// and time 32, so the value of "values" starts at column 118, its first key at 119, and the value
// of a one-letter key at 124. Changing head or time shifts these numbers.
TEST(Backup, RefusesWhatIsNotABackupWithPlaceAndReason)
{
    const std::string head = R"({"format": "portloom backup 1", "router": "10.0.0.1:23", "edition": "1.8", )";
    const std::string time = R"("time": "2026-12-15T11:45:07Z", )";
    // Many rows use the key "k", which is no layout key, yet are refused for another fault: the
    // form of the file and of its values is judged before the names of the keys. A missing key has
    // no place of its own and is reported at 1:1, the start of the object.
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "[]",
          "b.json:1:1: not a backup: a backup is an object with the keys format, router, edition, time and "
          "values" },
        { head + time + R"("values": {"k": "v"}, "extra": 1})",
          "b.json:1:130: unknown key \"extra\"; a backup has the keys format, router, edition, time and values" },
        { head + R"("values": {"k": "v"}})",
          "b.json:1:1: missing key \"time\"; a backup has the keys format, router, edition, time and values" },
        { R"({"format": "portloom settings", "router": "h", "edition": "1.8", )" + time + R"("values": {"k": ""}})",
          "b.json:1:12: format: not a backup of this program (expected \"portloom backup 1\")" },
        { R"({"format": "portloom backup 1", "router": "h:0", "edition": "1.8", )" + time + R"("values": {"k": ""}})",
          "b.json:1:43: router: not a router address HOST:PORT" },
        { R"({"format": "portloom backup 1", "router": 5, "edition": "1.8", )" + time + R"("values": {"k": ""}})",
          "b.json:1:43: router: must be a string" },
        { R"({"format": "portloom backup 1", "router": "h", "edition": "1.7", )" + time + R"("values": {"k": ""}})",
          "b.json:1:59: edition: must be \"1.8\" or \"1.6\"" },
        { head + R"("time": "2026-13-15T11:45:07Z", "values": {"k": ""}})",
          "b.json:1:84: time: must be a UTC time such as \"2026-12-15T11:45:00Z\"" },
        { head + time + R"("values": {}})",
          "b.json:1:118: values: must be an object holding at least one key and its "
          "value" },
        { head + time + R"("values": {"a": "1", "k": 5}})",
          "b.json:1:134: values.k: must be a string or {\"hex\": \"...\"} with two hex digits per byte" },
        { head + time + R"("values": {"k": {"hex": "abc"}}})",
          "b.json:1:132: values.k.hex: must be a string or {\"hex\": \"...\"} with two hex digits per byte" },
        { head + time + R"("values": {"k": {"hex": "AB"}}})",
          "b.json:1:132: values.k.hex: must be a string or {\"hex\": \"...\"} with two hex digits per byte" },
        { head + time + R"("values": {"k": {"hex": "ab", "x": 1}}})",
          "b.json:1:124: values.k: must be a string or {\"hex\": \"...\"} with two hex digits per byte" },
        { head + time + R"("values": {"k": "v", "k": "w"}})", "" },
        // Only the keys a script sets: a hand-edited key would be typed at the router's root shell.
        { head + time + R"("values": {"jhl_vlan": "", "http_passwd": "x"}})",
          "b.json:1:135: values: unknown key \"http_passwd\"; a backup holds only the layout keys jhl_vlan, "
          "wan_ifname .. wan63_ifname and mac_wan .. mac63_wan" },
        { head + time + R"("values": {"a;reboot": ""}})",
          "b.json:1:119: values: unknown key \"a;reboot\"; a backup holds only the layout keys jhl_vlan, "
          "wan_ifname .. wan63_ifname and mac_wan .. mac63_wan" },
        { head + time + R"("values": {"wan64_ifname": ""}})",
          "b.json:1:119: values: unknown key \"wan64_ifname\"; a backup holds only the layout keys jhl_vlan, "
          "wan_ifname .. wan63_ifname and mac_wan .. mac63_wan" },
    };
    for (const auto &[text, expected] : cases) {
        SCOPED_TRACE(text);
        std::string error;
        EXPECT_FALSE(parseBackup(text, "b.json", error));
        if (!expected.empty())
            EXPECT_EQ(error, expected);
        else
            EXPECT_EQ(error.rfind("b.json:1:", 0), 0u) << error;
    }
}

TEST(Backup, FilesAreNewAndNeverReplaced)
{
    const fs::path directory
        = fs::temp_directory_path() / ("portloom-backup-" + std::to_string(std::random_device()()));
    fs::create_directories(directory);
    const Backup backup = sample();
    std::string error;
    std::string detail;
    const auto first = writeBackupFile(directory.string(), backup, error, detail);
    ASSERT_TRUE(first) << error;
    // The name is made of host, port and the backup's own time, with the dashes and colons of the
    // time left out, since a colon is not allowed in file names on every system.
    EXPECT_EQ(fs::path(*first).lexically_normal(), directory / "127.0.0.1-2323-20261215T114507Z.json");
    // The same backup again, so the name is taken and "-2" is added instead of overwriting. The
    // trailing slash on the directory must make no difference; lexically_normal evens out a
    // doubled one before the comparison.
    const auto second = writeBackupFile(directory.string() + "/", backup, error, detail);
    ASSERT_TRUE(second) << error;
    EXPECT_EQ(fs::path(*second).lexically_normal(), directory / "127.0.0.1-2323-20261215T114507Z-2.json");
    // Reading both files back shows that the second write left the first intact.
    for (const std::string &path : { *first, *second }) {
        std::ifstream in(path, std::ios::binary);
        const std::string text { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
        EXPECT_EQ(parseBackup(text, path, error), backup) << error;
    }

    // A directory that cannot hold files: a plain file in its place. The reason names the directory, the detail says
    // why, and no temporary file is named.
    EXPECT_FALSE(writeBackupFile(*first, backup, error, detail));
    EXPECT_EQ(error, "cannot write a backup in " + *first);
    EXPECT_FALSE(detail.empty());
    EXPECT_EQ(detail.find(".tmp"), std::string::npos) << detail;
    fs::remove_all(directory);
}

TEST(Backup, DirectoryIsMadeReadyBeforeAnyRouter)
{
    // This folder does not exist yet, so the call below has to create three levels: it, "site" and
    // "backups".
    const fs::path top = fs::temp_directory_path() / ("portloom-backup-" + std::to_string(std::random_device()()));
    std::string error;
    // Created with its parents, and left empty.
    const std::string nested = (top / "site" / "backups").string();
    ASSERT_TRUE(prepareBackupDirectory(nested, error)) << error;
    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_TRUE(fs::is_empty(nested));
    // A directory that is already there is accepted, as it must be when later runs use the same
    // one.
    EXPECT_TRUE(prepareBackupDirectory(nested, error)) << error;
    EXPECT_TRUE(isDirectory(nested));

    const std::string file = (top / "file").string();
    std::ofstream(file) << "x";
    EXPECT_FALSE(isDirectory(file));
    struct Refused
    {
        std::string directory;
        // How the message must begin; what the system adds after it differs between platforms and
        // is not compared.
        std::string starts;
    };
    // The first path is itself a plain file; the second has that file as its parent, so creating
    // the directory is what fails.
    std::vector<Refused> cases = {
        { file, "cannot write backups in " + file + ": it is not a directory" },
        { file + "/sub", "cannot create the backup directory " + file + "/sub: " },
    };
#ifdef __linux__
    // A directory no one may create files in, root included.
    cases.push_back({ "/proc", "cannot write backups in /proc: " });
#endif
    for (const Refused &refused : cases) {
        SCOPED_TRACE(refused.directory);
        EXPECT_FALSE(prepareBackupDirectory(refused.directory, error));
        EXPECT_EQ(error.rfind(refused.starts, 0), 0u) << error;
        // A message that stopped after "sub: " or "/proc: " would end in a blank, so this notices
        // when the system's reason is left out.
        EXPECT_NE(error.back(), ' ') << error; // the system's words follow
    }
    fs::remove_all(top);
}
