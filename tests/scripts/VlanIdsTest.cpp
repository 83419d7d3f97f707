/*
 * Checks that vlanRowPastLastId returns the zero-based index of the first enabled row whose last
 * VLAN ID exceeds 4094, or no value when every enabled row fits.
 */
#include "VlanIds.h"

#include "VlanRows.h"

#include <gtest/gtest.h>

TEST(VlanIds, TheFirstEnabledRowPastTheLastIdIsNamed)
{
    struct Case
    {
        const char *name;
        TWanSettings settings;
        std::optional<int> row;
    };
    // In the last case row 1 ends at 4090 + 10 - 1 = 4099, so it is named ahead of row 2, which
    // starts at 4095.
    const Case cases[] = {
        { "ends at 4094", rows({ { true, 1, 4031, 64, false } }), std::nullopt },
        { "one past", rows({ { true, 1, 4032, 64, false } }), 0 },
        { "first ID 4095", rows({ { true, 1, 4095, 1, false } }), 0 },
        { "first ID 4096, the window's highest", rows({ { true, 1, 4096, 1, false } }), 0 },
        { "disabled rows do not count", rows({ { false, 1, 4096, 64, false }, { true, 2, 4094, 1, false } }),
          std::nullopt },
        { "the first of two", rows({ { true, 1, 1, 1, false }, { true, 2, 4090, 10, false }, { true, 3, 4095, 1 } }),
          1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vlanRowPastLastId(c.settings), c.row);
    }
}
