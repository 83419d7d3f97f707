#include "OutcomeBoxes.h"

#include "VlanRows.h"

#include <gtest/gtest.h>

// The window's warning for each refusal, byte for byte: the total, or the row counted from 1 with its adapter and its
// one ID or its first and last.
TEST(RefusalText, WordsEachRefusalAsTheWindowShowsIt)
{
    struct Case
    {
        const char *name;
        TWanSettings settings;
        const char *text;
    };
    const Case cases[] = {
        { "65 WANs", rows({ { true, 1, 1, 24 }, { true, 2, 1, 24 }, { true, 3, 1, 17 } }),
          "WayOs最多支持64WAN,您当前总数量为：65 ，已经超过，请重设！" },
        { "192 WANs", rows({ { true, 1, 4096, 64 }, { true, 2, 1, 64 }, { true, 3, 1, 64 } }),
          "WayOs最多支持64WAN,您当前总数量为：192 ，已经超过，请重设！" },
        { "a range in the second row", rows({ { true, 1, 1, 1 }, { true, 3, 4090, 10 } }),
          "VLAN ID最大为4094，第2行（网卡3）的VLAN为4090至4099，已经超过，请重设！" },
        { "one ID in the first row", rows({ { true, 1, 4095, 1 } }),
          "VLAN ID最大为4094，第1行（网卡1）的VLAN为4095，已经超过，请重设！" },
        { "the window's highest IDs in the third row",
          rows({ { false, 1, 1, 1 }, { false, 2, 1, 1 }, { true, 8, 4096, 64 } }),
          "VLAN ID最大为4094，第3行（网卡8）的VLAN为4096至4159，已经超过，请重设！" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<SettingsRefusal> refusal = checkSettings(c.settings);
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusalText(*refusal, c.settings), c.text);
    }
}
