/*
 * Checks which settings are refused before an apply, and that the script builder agrees on the WAN
 * limit. Each case goes through checkSettings and then BuildApplyScript. The two differ on
 * purpose: the builder turns down too many WANs but still accepts VLAN IDs past 4094.
 */
#include "SettingsCheck.h"

#include "CommandScript.h"

#include "VlanRows.h"

#include <gtest/gtest.h>
#include <ostream>

// GoogleTest finds this by argument-dependent lookup to print a failed comparison, so it stays
// outside the unnamed namespace. Any kind other than TooManyWans prints as VlanIdsPastLast.
void PrintTo(const SettingsRefusal &refusal, std::ostream *out)
{
    *out << (refusal.kind == SettingsRefusal::Kind::TooManyWans ? "TooManyWans" : "VlanIdsPastLast") << " row "
         << refusal.row << " total " << refusal.total;
}

namespace {

constexpr auto kTooMany = SettingsRefusal::Kind::TooManyWans;
constexpr auto kPastLast = SettingsRefusal::Kind::VlanIdsPastLast;

} // namespace

// The kind, the row and the total, and which rule is named when both are broken; the builder agrees on the WAN count.
TEST(SettingsCheck, NamesWhatTheApplyRefuses)
{
    struct Case
    {
        const char *name;
        TWanSettings settings;
        std::optional<SettingsRefusal> refusal;
    };
    // A row's last ID is its first ID plus its count minus 1: 4031 + 64 - 1 = 4094 passes, 4032
    // gives 4095. Refused rows are numbered from 0, with -1 when the sum over all rows is at
    // fault. The total adds up enabled rows only, including those after the refused one: 1 + 10 +
    // 1 = 12.
    const Case cases[] = {
        { "the window's start values", TWanSettings {}, std::nullopt },
        { "64 WANs", rows({ { true, 1, 1, 24 }, { true, 2, 1, 24 }, { true, 3, 1, 16 } }), std::nullopt },
        { "65 WANs", rows({ { true, 1, 1, 24 }, { true, 2, 1, 24 }, { true, 3, 1, 17 } }),
          SettingsRefusal { kTooMany, -1, 65 } },
        { "a disabled row's WANs do not count", rows({ { true, 1, 1, 64 }, { false, 2, 1, 64 }, { true, 3, 1, 1 } }),
          SettingsRefusal { kTooMany, -1, 65 } },
        { "last ID 4094", rows({ { true, 1, 4031, 64 } }), std::nullopt },
        { "last ID 4095", rows({ { true, 1, 4032, 64 } }), SettingsRefusal { kPastLast, 0, 64 } },
        { "one ID, 4095, in the third row", rows({ { true, 1, 1, 2 }, { true, 2, 4094, 1 }, { true, 3, 4095, 1 } }),
          SettingsRefusal { kPastLast, 2, 4 } },
        { "a disabled row's IDs do not count", rows({ { false, 1, 4096, 64 }, { true, 2, 4094, 1 } }), std::nullopt },
        { "the first of two rows past 4094", rows({ { true, 1, 1, 1 }, { true, 2, 4090, 10 }, { true, 3, 4095, 1 } }),
          SettingsRefusal { kPastLast, 1, 12 } },
        { "too many WANs named before IDs past 4094",
          rows({ { true, 1, 4096, 64 }, { true, 2, 4096, 64 }, { true, 3, 4096, 64 } }),
          SettingsRefusal { kTooMany, -1, 192 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checkSettings(c.settings), c.refusal);
        CommandScript script;
        const BuildResult built = BuildApplyScript(c.settings, script);
        // Only a TooManyWans refusal makes the builder decline; its total must match for either
        // kind.
        EXPECT_EQ(built.accepted, !c.refusal || c.refusal->kind != kTooMany);
        if (c.refusal) {
            EXPECT_EQ(built.total, c.refusal->total);
        }
    }
}
