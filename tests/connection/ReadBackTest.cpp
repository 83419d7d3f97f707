#include "ReadBack.h"

#include "ReadAnswers.h"
#include "TypedLines.h"

#include <cctype>
#include <gtest/gtest.h>
#include <map>

using namespace std::string_literals;

namespace {

constexpr std::uint32_t kRun = 123456789;
const std::string kPrefix = "PLV_123456789_";

const std::vector<NvramValue> kExpected = {
    { "jhl_vlan", "eth1|1,2,3<" },
    { "wan_ifname", "eth1.1" },
    { "mac_wan", "00:3A:0F:C2:7E:19" },
    { "wan5_ifname", "eth1.6" },
};

using Nvram = std::map<std::string, std::string>;

// The router holds what was sent, and a key of its own.
Nvram honest()
{
    Nvram nvram { { "lan_ipaddr", "192.168.1.1" } };
    for (const NvramValue &value : kExpected)
        nvram[value.key] = value.value;
    return nvram;
}

std::string withLineEnds(const std::string &text, const std::string &end)
{
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text.compare(at, 2, "\r\n") == 0) {
            out += end;
            ++at;
        } else {
            out += text[at];
        }
    }
    return out;
}

// What the router sends for the show line: its echo (or not) after a prompt, the output, the next prompt; every line
// ended by `end`.
std::string session(const Nvram &nvram, bool echo, const std::string &end,
                    readanswers::Show show = readanswers::Show::Listed)
{
    const std::string line = ReadBack(kExpected, kRun).lines().front();
    return withLineEnds("# " + (echo ? line + "\r\n" : "") + readanswers::answer(line, nvram, show).value() + "# ",
                        end);
}

// Cuts `text` into deliveries of `size` bytes.
std::vector<std::string> chunks(const std::string &text, std::size_t size)
{
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size(); at += size)
        out.push_back(text.substr(at, size));
    return out;
}

// Plays a whole read against a router holding `nvram`, each answer in deliveries of `size` bytes: the show, then the
// key-by-key reads the read asks for. Returns those reads as typed.
std::vector<std::string> play(ReadBack &read, const Nvram &nvram, std::size_t size,
                              readanswers::Show show = readanswers::Show::Listed)
{
    std::vector<std::string> asked;
    std::string text
        = "# " + read.lines().front() + "\r\n" + readanswers::answer(read.lines().front(), nvram, show).value() + "# ";
    for (int round = 0; round < 2 && !read.finished(); ++round) {
        for (const std::string &piece : chunks(text, size))
            read.take(piece);
        text.clear();
        for (const std::string &line : read.takeDueLines()) {
            asked.push_back(line);
            text += line + "\r\n" + readanswers::answer(line, nvram).value() + "# ";
        }
    }
    return asked;
}

struct Case
{
    const char *name;
    std::vector<std::string> deliveries;
    bool finished;
    std::vector<Difference> differences;
};

// GoogleTest shows the parameter of each case; by default it would dump the struct's bytes, padding included.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<Case> cases()
{
    Nvram rejected = honest();
    rejected.erase("wan5_ifname");
    Nvram lowerMac = honest();
    lowerMac["mac_wan"] = "00:3a:0f:c2:7e:19";
    const std::string quiet = session(honest(), false, "\r\n");
    const std::string closing = kPrefix + "END";
    const std::size_t end = quiet.find(closing);
    const std::string line = ReadBack(kExpected, kRun).lines().front();
    std::vector<Difference> unanswered;
    for (const NvramValue &value : kExpected)
        unanswered.push_back({ value.key, value.value, std::nullopt });

    return {
        { "echo off, CR LF, one delivery", { quiet }, true, {} },
        { "echo on, CR LF, one delivery", { session(honest(), true, "\r\n") }, true, {} },
        { "echo on, bare LF, 7-byte deliveries", chunks(session(honest(), true, "\n"), 7), true, {} },
        { "echo on, CR as the codec hands on CR NUL", chunks(session(honest(), true, "\r"), 64), true, {} },
        { "start marker split", { quiet.substr(0, 9), quiet.substr(9, 11), quiet.substr(20) }, true, {} },
        { "closing marker split", { quiet.substr(0, end + 5), quiet.substr(end + 5) }, true, {} },
        // Nothing is taken from a show before its end.
        { "closing marker cut short", { quiet.substr(0, end + closing.size() - 1) }, false, unanswered },
        { "a key the router does not hold reads empty",
          { session(rejected, true, "\r\n") },
          true,
          { { "wan5_ifname", "eth1.6", "" } } },
        { "MAC letter case differs",
          { session(lowerMac, false, "\n") },
          true,
          { { "mac_wan", "00:3A:0F:C2:7E:19", "00:3a:0f:c2:7e:19" } } },
        { "the shell refused the line",
          { "# " + line + "\r\n-sh: syntax error: unexpected \"(\"\r\n# " },
          false,
          unanswered },
        { "nothing but prompts and a banner", { "BusyBox v1.12.1\r\n# login: Password: # " }, false, unanswered },
        { "markers of another run are text",
          { "PLV_987654321_BEGIN\r\nwan_ifname=x\r\nPLV_987654321_END\r\n" + quiet },
          true,
          {} },
        { "text after the closing marker is ignored", { quiet + "wan_ifname=changed\r\n# " }, true, {} },
    };
}

class ReadBackParse : public testing::TestWithParam<Case>
{
};

TEST_P(ReadBackParse, AsDeliveredAndByteByByte)
{
    const Case &c = GetParam();
    ReadBack whole(kExpected, kRun);
    bool returned = false;
    for (const std::string &delivery : c.deliveries)
        returned = whole.take(delivery);
    EXPECT_EQ(c.finished, whole.finished());
    EXPECT_EQ(c.finished, returned);
    EXPECT_EQ(c.differences, whole.differences());
    // Whatever the show held, it carried every value: nothing is asked key by key.
    EXPECT_EQ(std::vector<std::string> {}, whole.takeDueLines());

    // The same text one byte at a time must read the same.
    ReadBack bytes(kExpected, kRun);
    for (const std::string &delivery : c.deliveries) {
        for (const char ch : delivery)
            bytes.take(std::string_view(&ch, 1));
    }
    EXPECT_EQ(c.finished, bytes.finished());
    EXPECT_EQ(whole.differences(), bytes.differences());
}

INSTANTIATE_TEST_SUITE_P(RouterOutputs, ReadBackParse, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &info) {
                             std::string name;
                             for (const char ch : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

TEST(ReadBack, ValuesThatLookLikeMarkersAreValues)
{
    // Values stored on the router can hold the prefix, an expression, other runs' markers and the separators; and
    // backslashes, percent signs and quotes, which no shell's printf "%s" or the show touches.
    const std::vector<NvramValue> expected = {
        { "a", "PLV_" },
        { "b", "PLV_$((123456789*1))_END" },
        { "c", "=PLV_987654321_1.|<,." },
        { "d", kPrefix.substr(0, kPrefix.size() - 1) },
        { "e", R"(eth1\\1 ab\cDEF a\nb %s%d "q" 'q' $x)" },
        { "f", "x=y=z" },
    };
    ReadBack read(expected, kRun);
    Nvram nvram;
    for (const NvramValue &value : expected)
        nvram[value.key] = value.value;
    EXPECT_EQ(std::vector<std::string> {}, play(read, nvram, 5));
    EXPECT_TRUE(read.finished());
    EXPECT_EQ(std::vector<Difference> {}, read.differences());
}

// Values the show cannot carry unambiguously are read key by key, each exactly, its line breaks too; the other keys
// are taken from the show.
TEST(ReadBack, UnclearValuesAreReadKeyByKey)
{
    struct Unclear
    {
        const char *name;
        Nvram nvram;
        std::vector<std::string> askedKeys;
    };
    const Nvram base = honest();
    const auto with = [&base](Nvram changes) {
        Nvram nvram = base;
        for (auto &[key, value] : changes)
            nvram[key] = value;
        return nvram;
    };
    const std::vector<Unclear> table = {
        { "line break inside", with({ { "wan_ifname", "eth1\n1" } }), { "wan_ifname" } },
        { "trailing line breaks", with({ { "jhl_vlan", "eth1|1<\n\n" } }), { "jhl_vlan" } },
        { "CR LF inside, and a lone CR", with({ { "mac_wan", "a\r\nb\rc" } }), { "mac_wan" } },
        { "a line that reads as the trailer inside another key",
          with({ { "lan_ipaddr", "x\nsize: 1 bytes (2 left)\nlost" } }),
          {} },
        // The continuation looks like an entry of a key the show lists too: that key is listed twice, and the entries
        // before both places are read on their own too.
        { "a line that reads as another key's entry",
          with({ { "jhl_vlan", "v\nwan5_ifname=forged" } }),
          { "jhl_vlan", "mac_wan", "wan5_ifname" } },
        { "only the line break", with({ { "wan5_ifname", "\n" } }), { "wan5_ifname" } },
    };
    for (const Unclear &c : table) {
        SCOPED_TRACE(c.name);
        for (const std::size_t size : { std::size_t(4096), std::size_t(1) }) {
            ReadBack read(kExpected, kRun);
            const std::vector<std::string> asked = play(read, c.nvram, size);
            EXPECT_TRUE(read.finished());
            std::vector<std::string> askedKeys;
            for (const std::string &line : asked) {
                for (const NvramValue &value : kExpected) {
                    if (line.find("nvram get " + value.key + ";") != std::string::npos)
                        askedKeys.push_back(value.key);
                }
            }
            EXPECT_EQ(c.askedKeys, askedKeys);
            // One line per key asked, then the closing one.
            EXPECT_EQ(c.askedKeys.empty() ? 0 : c.askedKeys.size() + 1, asked.size());
            std::vector<ReadValue> expected;
            for (const NvramValue &value : kExpected)
                expected.push_back({ value.key, c.nvram.at(value.key) });
            EXPECT_EQ(expected, read.values());
        }
    }
}

// A router whose nvram has no "show" prints its usage: every key is read on its own.
TEST(ReadBack, WithoutShowEveryKeyIsReadOnItsOwn)
{
    Nvram nvram = honest();
    nvram.erase("mac_wan");
    nvram["wan_ifname"] = "";
    ReadBack read(kExpected, kRun);
    EXPECT_EQ(kExpected.size() + 1, play(read, nvram, 3, readanswers::Show::Missing).size());
    EXPECT_TRUE(read.finished());
    EXPECT_EQ(
        read.values(),
        (std::vector<ReadValue> {
            { "jhl_vlan", "eth1|1,2,3<" }, { "wan_ifname", "" }, { "mac_wan", "" }, { "wan5_ifname", "eth1.6" } }));
}

TEST(ReadBack, TypedLines)
{
    ReadBack read({ { "wan_ifname", "eth1.1" }, { "odd'key", "" } }, kRun);
    EXPECT_EQ((std::vector<std::string> {
                  R"(printf 'PLV_%d_BEGIN\n' $((123456789*1)); printf 'PLV_%d_BOOT_%s_%s_\n' $((123456789*1)) )"
                  R"re("$(cat /proc/sys/kernel/random/boot_id 2>/dev/null)" "$(cat /proc/uptime 2>/dev/null)"; )re"
                  R"(nvram show; printf 'PLV_%d_END\n' $((123456789*1)))",
              }),
              read.lines());
    read.take("PLV_123456789_BEGIN\r\nodd'key=v\r\n\r\nwan_ifname=eth1.1\r\nPLV_123456789_END\r\n");
    EXPECT_FALSE(read.finished());
    const std::vector<std::string> due = read.takeDueLines();
    EXPECT_EQ(
        (std::vector<std::string> {
            R"re(printf 'PLV_%d_%d=%s=PLV_%d_%d.\n' $((123456789*1)) 2 "$(nvram get 'odd'\''key'; printf x)" $((123456789*1)) 2)re",
            R"(printf 'PLV_%d_END\n' $((123456789*1)))",
        }),
        due);
    EXPECT_EQ(std::vector<std::string> {}, read.takeDueLines());
    // Nothing typed can read as a marker when the router echoes it.
    for (const std::string &line : { read.lines().front(), due[0], due[1] })
        EXPECT_EQ(std::string::npos, line.find(kPrefix));
}

TEST(ReadBack, BootIdentityComesWithTheShow)
{
    struct Case
    {
        const char *name;
        std::string line; // after the start marker
        std::optional<BootIdentity> boot;
    };
    const std::string id = "4f1c2a8e-1d2b-4c3d-9e8f-0a1b2c3d4e5f";
    const Case cases[] = {
        { "both", "PLV_123456789_BOOT_" + id + "_5321.07 10240.55_\r\n", BootIdentity { id, 5321.07 } },
        { "boot id only", "PLV_123456789_BOOT_" + id + "__\r\n", BootIdentity { id, std::nullopt } },
        { "uptime only", "PLV_123456789_BOOT__0.25 0.10_\r\n", BootIdentity { "", 0.25 } },
        { "neither", "PLV_123456789_BOOT___\r\n", BootIdentity {} },
        { "not what a kernel prints", "PLV_123456789_BOOT_$x;_-3 1_\r\n", BootIdentity {} },
        { "a shell that never printed it", "", std::nullopt },
        { "another run's", "PLV_987654321_BOOT_" + id + "_1.00 1.00_\r\n", std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReadBack read({ { "wan_ifname", "eth1.1" } }, kRun);
        const std::string text = "PLV_123456789_BEGIN\r\n" + c.line + "wan_ifname=eth1.1\r\nPLV_123456789_END\r\n";
        // Byte by byte: the identity does not depend on where deliveries split.
        for (const char byte : text)
            read.take(std::string(1, byte));
        ASSERT_TRUE(read.finished());
        EXPECT_TRUE(read.differences().empty());
        ASSERT_EQ(read.boot().has_value(), c.boot.has_value());
        if (c.boot) {
            EXPECT_EQ(read.boot()->bootId, c.boot->bootId);
            EXPECT_EQ(read.boot()->uptime, c.boot->uptime);
            EXPECT_EQ(read.boot()->known(), c.boot->known());
        }
    }
}

TEST(ReadBack, RunNumbersHaveNineDigits)
{
    for (int i = 0; i < 100; ++i) {
        const std::uint32_t run = randomRunNumber();
        EXPECT_TRUE(run >= 100000000 && run <= 999999999) << run;
    }
}

TEST(ReadBack, ReadingReportsValuesAndMissingKeys)
{
    ReadBack reading = ReadBack::reading({ "jhl_vlan", "wan_ifname", "mac_wan" }, kRun);
    // The same lines as a read-back of the same keys.
    EXPECT_EQ(reading.lines(),
              ReadBack({ { "jhl_vlan", "x" }, { "wan_ifname", "" }, { "mac_wan", "" } }, kRun).lines());
    // wan_ifname goes on past a line break, so it is asked for on its own; its answer does not come.
    reading.take(
        "# printf ...\r\nPLV_123456789_BEGIN\r\njhl_vlan=eth1|1,2<\r\nwan_ifname=a\r\nb\r\nPLV_123456789_END\r\n# ");
    EXPECT_EQ(2u, reading.takeDueLines().size());
    EXPECT_EQ(
        reading.values(),
        (std::vector<ReadValue> { { "jhl_vlan", "eth1|1,2<" }, { "wan_ifname", std::nullopt }, { "mac_wan", "" } }));
    EXPECT_EQ(reading.missing(), std::vector<std::string> { "wan_ifname" });
    EXPECT_FALSE(reading.finished());
    EXPECT_TRUE(reading.take(kPrefix + "END\r\n"));
    EXPECT_EQ(reading.missing(), std::vector<std::string> { "wan_ifname" });
}

// An answer longer than any nvram value is dropped, however the deliveries split it, but the key counts as answered
// too long, not as unread; the keys after it are read as usual.
TEST(ReadBack, AnswerPastTheLimitIsTooLong)
{
    const std::string huge(100 * 1000, 'x');
    for (const std::size_t size : { std::size_t(4096), huge.size() + 200 }) {
        SCOPED_TRACE(size);
        // In the show.
        Nvram nvram = honest();
        nvram["wan_ifname"] = huge;
        ReadBack shown = ReadBack::reading({ "jhl_vlan", "wan_ifname", "mac_wan" }, kRun);
        EXPECT_EQ(std::vector<std::string> {}, play(shown, nvram, size));
        EXPECT_EQ(shown.values(),
                  (std::vector<ReadValue> { { "jhl_vlan", "eth1|1,2,3<" },
                                            { "wan_ifname", std::nullopt, true },
                                            { "mac_wan", "00:3A:0F:C2:7E:19" } }));
        EXPECT_EQ(shown.missing(), std::vector<std::string> { "wan_ifname" });

        // Read on its own, the value and its closing marker in one delivery or many.
        nvram["wan_ifname"] = huge + "\n";
        ReadBack alone = ReadBack::reading({ "jhl_vlan", "wan_ifname" }, kRun);
        EXPECT_EQ(2u, play(alone, nvram, size).size());
        EXPECT_TRUE(alone.finished());
        EXPECT_EQ(alone.values(),
                  (std::vector<ReadValue> { { "jhl_vlan", "eth1|1,2,3<" }, { "wan_ifname", std::nullopt, true } }));
    }
}

TEST(FinalValues, LastSetWinsQuotesRemoved)
{
    EXPECT_EQ((std::vector<NvramValue> {
                  { "jhl_vlan", "eth1|1,2,3<" },
                  { "wan_ifname", "eth1.2" },
                  { "mac_wan", "00:3A:0F:C2:7E:19" },
                  { "k", "a \"b\" c" },
                  { "gone", "" },
                  { "x", "1" },
                  { "y", "2" },
              }),
              finalValues({
                  R"(nvram set jhl_vlan="eth1|1,2,3<")",
                  R"(nvram set wan_ifname="eth1.1")",
                  R"(nvram set mac_wan="00:3A:0F:C2:7E:19")",
                  R"(nvram set wan_ifname="eth1.2")",
                  R"(nvram set k='a "b" c')",
                  R"(nvram set gone="v")",
                  R"(nvram unset gone)",
                  R"(nvram set x=1 set y=2)",
                  R"(nvram set broken="open)",
                  "nvram get wan_ifname",
                  "nvram commit",
                  "reboot",
              }));
}

TEST(FinalValues, CommitLine)
{
    EXPECT_EQ(2u, commitLine({ "nvram set a=\"1\"", "nvram set b=\"2\"", "nvram commit", "reboot" }));
    EXPECT_EQ(1u, commitLine({ "nvram set a=\"1\"", " nvram  commit " }));
    EXPECT_EQ(1u, commitLine({ "nvram set a=\"1\"" }));
    EXPECT_EQ(0u, commitLine({}));
}

} // namespace
