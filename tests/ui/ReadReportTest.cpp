/*
 * Holds the text of a read report to exact lines: the router's address, a note when values are
 * missing, the planned changes if there is a plan, then the VLAN map and 64 WANs. The tests build
 * a full set of factory values with a few replaced, render it and split the text back into lines,
 * so positions and counts are checked along with the wording. The last test covers the escaping of
 * single values.
 */
#include "ReadReport.h"

#include "LayoutKeys.h"

#include <gtest/gtest.h>

namespace {

// Every layout key as the factory leaves it, then `changed` over it.
std::vector<ReadValue> readValues(const std::vector<ReadValue> &changed = {})
{
    std::vector<ReadValue> values;
    for (const std::string &key : layoutKeys())
        values.push_back({ key, factoryValue(key) });
    // Replaces values in place, so the order of layoutKeys() stays. A changed key that is not a
    // layout key is dropped without a word, and of two changes to one key the later wins.
    for (const ReadValue &change : changed) {
        for (ReadValue &value : values) {
            if (value.key == change.key)
                value = change;
        }
    }
    return values;
}

// Keeps empty lines: "a\n\nb\n" gives "a", "" and "b". Text after the last line break is left out
// of the result and fails the check at the end.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "the text ends with a line break";
    return out;
}

} // namespace

TEST(ReadReport, AddressMapAndOneLinePerWanInOrder)
{
    const ReadReport report { "127.0.0.1:2323",
                              readValues({ { "jhl_vlan", "eth1|1,2<" },
                                           { "wan_ifname", "eth1.1" },
                                           { "mac_wan", "00:5C:0E:91:3A:7D" },
                                           { "wan1_ifname", "" },
                                           { "wan3_ifname", std::nullopt, true },
                                           { "mac3_wan", std::nullopt, true },
                                           { "wan62_ifname", std::nullopt },
                                           { "mac63_wan", std::nullopt } }),
                              std::nullopt };
    const std::vector<std::string> shown = lines(readReportText(report));
    // Address, note, blank line and map make 4 lines, and 64 WANs follow: 68.
    ASSERT_EQ(shown.size(), std::size_t(68));
    EXPECT_EQ(shown[0], "路由器管理地址：127.0.0.1:2323");
    // The two are wan62_ifname and mac63_wan, which have neither a value nor the flag that marks a
    // value as too long.
    EXPECT_EQ(shown[1], "注意：路由器未答完，2 项未读到");
    EXPECT_EQ(shown[2], "");
    EXPECT_EQ(shown[3], "VLAN映射：eth1|1,2<");
    // WAN n stands at index n + 3. Key numbers run one behind: wan_ifname is WAN 1, wan1_ifname
    // WAN 2, and so wan62_ifname is WAN 63 at index 66.
    EXPECT_EQ(shown[4], "广域网1：eth1.1，MAC 00:5C:0E:91:3A:7D");
    EXPECT_EQ(shown[5], "广域网2：（空），无 MAC");
    EXPECT_EQ(shown[6], "广域网3：eth3，无 MAC");
    // Answered too long for any nvram value: shown as such, and not counted as unread.
    EXPECT_EQ(shown[7], "广域网4：（值过长），MAC（值过长）");
    EXPECT_EQ(shown[66], "广域网63：（未读到），无 MAC");
    EXPECT_EQ(shown[67], "广域网64：eth64，MAC（未读到）");
}

TEST(ReadReport, FactoryRouterHasAnEmptyMapAndNoNote)
{
    const std::vector<std::string> shown = lines(readReportText({ "router.lan", readValues(), std::nullopt }));
    // One line fewer than with unread values, since the note is left out altogether: 3 + 64 = 67.
    ASSERT_EQ(shown.size(), std::size_t(67));
    EXPECT_EQ(shown[1], "");
    EXPECT_EQ(shown[2], "VLAN映射：（空）");
    EXPECT_EQ(shown[66], "广域网64：eth64，无 MAC");
}

TEST(ReadReport, ChangeSectionBeforeTheWans)
{
    struct Case
    {
        const char *name;
        Plan plan;
        std::vector<std::string> section;
    };
    // A change lists its key, the new value, then the old one, while the report prints old -> new.
    // An old value of nullopt shows as not read, unlike an empty one, which shows as "". The
    // number after the changes counts the MACs to be generated.
    const std::vector<Case> cases = {
        { "changes and fresh MACs",
          { { { "jhl_vlan", "eth1|1,2<", "" }, { "wan1_ifname", "eth1.2", std::nullopt } }, 24 },
          { "立即设置将改变：", "jhl_vlan: \"\" -> \"eth1|1,2<\"", "wan1_ifname: （未读到） -> \"eth1.2\"",
            "24 个 MAC 地址将重新随机生成" } },
        { "only fresh MACs", { {}, 2 }, { "立即设置将改变：", "2 个 MAC 地址将重新随机生成" } },
        { "nothing", { {}, 0 }, { "立即设置将改变：", "无变化" } },
        { "values shown escaped",
          { { { "wan_ifname", "eth1", "a\"b\\c" } }, 0 },
          { "立即设置将改变：", "wan_ifname: \"a\\\"b\\\\c\" -> \"eth1\"" } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> shown = lines(readReportText({ "r", readValues(), c.plan }));
        const std::size_t size = c.section.size();
        // The section adds its own lines and one blank line to the 67: with "nothing", 67 + 1 + 2
        // = 70, and the map moves from index 2 to 5.
        ASSERT_EQ(shown.size(), std::size_t(67) + 1 + size);
        EXPECT_EQ(shown[1], "");
        EXPECT_EQ(std::vector<std::string>(shown.begin() + 2, shown.begin() + 2 + std::ptrdiff_t(size)), c.section);
        EXPECT_EQ(shown[2 + size], "");
        EXPECT_EQ(shown[3 + size], "VLAN映射：（空）");
        EXPECT_EQ(shown.back(), "广域网64：eth64，无 MAC");
    }
}

TEST(ReadReport, EveryByteCanBeToldApart)
{
    // Pairs of raw value and expected display. Valid printable UTF-8 stays, while control
    // characters and malformed bytes become \xNN. Quotes and backslashes are escaped too, so a
    // typed "\x1B" cannot pass for the escape byte. The value with a NUL gives its length, as a
    // plain literal would end at "a".
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "eth1.4096", "eth1.4096" },
        { "网卡 1", "网卡 1" },
        { "say \"hi\"\\", "say \\\"hi\\\"\\\\" },
        { "\x1b[0m\t\x7f", "\\x1B[0m\\x09\\x7F" },
        { "\xc2\x85", "\\xC2\\x85" }, // a C1 control
        { "\xc3(", "\\xC3(" }, // a lead byte without its continuation
        { "\xc0\xaf", "\\xC0\\xAF" }, // an overlong "/"
        { "\xed\xa0\x80", "\\xED\\xA0\\x80" }, // a surrogate
        { "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80" }, // past U+10FFFF
        { "ok\xe7\xbd", "ok\\xE7\\xBD" }, // cut off at the end
        { "\xfe\xff", "\\xFE\\xFF" },
        { std::string("a\0b", 3), "a\\x00b" },
    };
    for (const auto &[value, shown] : cases) {
        SCOPED_TRACE(shown);
        EXPECT_EQ(shownValue(value), shown);
    }
}
