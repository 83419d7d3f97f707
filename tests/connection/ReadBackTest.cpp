#include "ReadBack.h"

#include "TypedLines.h"

#include <cctype>
#include <gtest/gtest.h>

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

// What the router's shell prints for key `index` (from 1) holding `value`.
std::string answer(int index, const std::string &value)
{
    const std::string n = std::to_string(index);
    return kPrefix + n + "=" + value + "=" + kPrefix + n + ".";
}

const std::string kClosing = kPrefix + "END";

// A whole read-back session as the router sends it: each typed line echoed (or not) after a prompt, then its output
// (none for an empty `outputs` entry), every line ended by `end`.
std::string session(const std::vector<std::string> &outputs, bool echo, const std::string &end)
{
    const ReadBack readBack(kExpected, kRun);
    std::string text;
    for (std::size_t i = 0; i < readBack.lines().size(); ++i) {
        text += "# ";
        if (echo)
            text += readBack.lines()[i] + end;
        if (i < outputs.size() && !outputs[i].empty())
            text += outputs[i] + end;
    }
    return text + "# ";
}

std::vector<std::string> honest(const std::vector<NvramValue> &values)
{
    std::vector<std::string> outputs;
    for (std::size_t i = 0; i < values.size(); ++i)
        outputs.push_back(answer(int(i + 1), values[i].value));
    outputs.push_back(kClosing);
    return outputs;
}

// Cuts `text` into deliveries of `size` bytes.
std::vector<std::string> chunks(const std::string &text, std::size_t size)
{
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size(); at += size)
        out.push_back(text.substr(at, size));
    return out;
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
    const auto all = honest(kExpected);
    auto rejected = all;
    rejected[3] = answer(4, "");
    auto lowerMac = all;
    lowerMac[2] = answer(3, "00:3a:0f:c2:7e:19");
    auto lostLine = all;
    lostLine[1] = "-sh: syntax error: unexpected \"(\"";
    const std::string echoed = session(all, true, "\r\n");
    const std::string quiet = session(all, false, "\r\n");
    const std::size_t closing = quiet.find(kClosing);

    // A terminal echoes type-ahead as it arrives, so the echo of every typed line can come first, with an output
    // landing in the middle of one of them.
    const std::vector<std::string> typed = ReadBack(kExpected, kRun).lines();
    std::string typeAhead = "# " + typed[0] + "\r\n" + typed[1].substr(0, 20) + all[0] + "\r\n" + typed[1].substr(20);
    for (std::size_t i = 2; i < typed.size(); ++i)
        typeAhead += "\r\n" + typed[i];
    for (std::size_t i = 1; i < all.size(); ++i)
        typeAhead += "\r\n# " + all[i];
    return {
        { "echo off, CR LF, one delivery", { session(all, false, "\r\n") }, true, {} },
        { "echo on, CR LF, one delivery", { echoed }, true, {} },
        { "echo on, bare LF, 7-byte deliveries", chunks(session(all, true, "\n"), 7), true, {} },
        { "echo on, CR as the codec hands on CR NUL", chunks(session(all, true, "\r"), 64), true, {} },
        { "echo off, CR NUL as sent", { session(all, false, "\r\0"s) }, true, {} },
        { "value split inside the markers",
          { "# " + kPrefix.substr(0, 5), kPrefix.substr(5) + "1=eth1|1,", "2,3<=" + kPrefix + "1", "." + echoed },
          true,
          {} },
        { "closing marker split", { quiet.substr(0, closing + 5), quiet.substr(closing + 5) }, true, {} },
        { "closing marker cut short", { quiet.substr(0, closing + kClosing.size() - 1) }, false, {} },
        { "type-ahead echo around the outputs", { typeAhead + "\r\n# " }, true, {} },
        { "rejected key reads back empty",
          { session(rejected, true, "\r\n") },
          true,
          { { "wan5_ifname", "eth1.6", "" } } },
        { "MAC letter case differs",
          { session(lowerMac, false, "\n") },
          true,
          { { "mac_wan", "00:3A:0F:C2:7E:19", "00:3a:0f:c2:7e:19" } } },
        { "a line the shell refused", { session(lostLine, true, "\r\n") }, true, { { "wan_ifname", "eth1.1", {} } } },
        { "closing marker never arrives", { session({ all.begin(), all.end() - 1 }, true, "\r\n") }, false, {} },
        { "nothing but prompts and a banner",
          { "BusyBox v1.12.1\r\n# login: Password: # " },
          false,
          { { "jhl_vlan", "eth1|1,2,3<", {} },
            { "wan_ifname", "eth1.1", {} },
            { "mac_wan", "00:3A:0F:C2:7E:19", {} },
            { "wan5_ifname", "eth1.6", {} } } },
        { "markers of another run are text",
          { "PLV_987654321_END\r\nPLV_987654321_1=x=PLV_987654321_1.\r\n" + session(all, false, "\n") },
          true,
          {} },
        { "an index with a leading zero is text",
          { kPrefix + "01=x=" + kPrefix + "01.\r\n" + session(all, false, "\n") },
          true,
          {} },
        { "text after the closing marker is ignored",
          { session(all, false, "\r\n") + answer(2, "changed") + "\r\n# " },
          true,
          {} },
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
    // Values stored on the router can hold the prefix, an expression, other runs' markers and the separators.
    const std::vector<NvramValue> expected = {
        { "a", "PLV_" },
        { "b", "PLV_$((123456789*1))_END" },
        { "c", "=PLV_987654321_1.|<,." },
        { "d", kPrefix.substr(0, kPrefix.size() - 1) },
    };
    ReadBack readBack(expected, kRun);
    std::string text;
    for (std::size_t i = 0; i < expected.size(); ++i)
        text += "# " + readBack.lines()[i] + "\r\n" + answer(int(i + 1), expected[i].value) + "\r\n";
    EXPECT_FALSE(readBack.take(text));
    EXPECT_TRUE(readBack.take("# " + readBack.lines().back() + "\r\n" + kClosing + "\r\n# "));
    EXPECT_EQ(std::vector<Difference> {}, readBack.differences());
}

TEST(ReadBack, TypedLines)
{
    const ReadBack readBack({ { "wan_ifname", "eth1.1" }, { "odd key'", "" } }, kRun);
    EXPECT_EQ((std::vector<std::string> {
                  R"(echo "PLV_$((123456789*1))_1=$(nvram get wan_ifname)=PLV_$((123456789*1))_1.")",
                  R"(echo "PLV_$((123456789*1))_2=$(nvram get 'odd key'\''')=PLV_$((123456789*1))_2.")",
                  "echo PLV_$((123456789*1))_END",
              }),
              readBack.lines());
    // Nothing typed can read as a marker when the router echoes it.
    for (const std::string &line : readBack.lines())
        EXPECT_EQ(std::string::npos, line.find(kPrefix));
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
    reading.take("# echo ...\r\n" + answer(1, "eth1|1,2<") + "\r\n# " + answer(3, "") + "\r\n# ");
    EXPECT_EQ(
        reading.values(),
        (std::vector<ReadValue> { { "jhl_vlan", "eth1|1,2<" }, { "wan_ifname", std::nullopt }, { "mac_wan", "" } }));
    EXPECT_EQ(reading.missing(), std::vector<std::string> { "wan_ifname" });
    EXPECT_FALSE(reading.finished());
    EXPECT_TRUE(reading.take(kClosing + "\r\n"));
    EXPECT_EQ(reading.missing(), std::vector<std::string> { "wan_ifname" });
}

// An answer longer than any nvram value is dropped, but the key counts as answered too long, not as unread; the
// keys after it are read as usual.
TEST(ReadBack, AnswerPastTheLimitIsTooLong)
{
    ReadBack reading = ReadBack::reading({ "jhl_vlan", "wan_ifname" }, kRun);
    reading.take(kPrefix + "1=");
    reading.take(std::string(0x10001, 'x'));
    reading.take("=" + kPrefix + "1.\r\n" + answer(2, "eth1") + "\r\n" + kClosing + "\r\n");
    EXPECT_TRUE(reading.finished());
    EXPECT_EQ(reading.values(),
              (std::vector<ReadValue> { { "jhl_vlan", std::nullopt, true }, { "wan_ifname", "eth1" } }));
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
