/*
 * Checks how JSON settings text becomes a TWanSettings, or is refused with one line saying where
 * and why. Most cases go straight to parseSettings as strings; only the missing-file test goes
 * through readSettingsFile. A refusal is an empty optional plus a message in the caller's error
 * string, built as file name, line, column, path inside the JSON where there is one, and the
 * problem. Accepted text is checked field by field against the fixed row slots and the two
 * options. The table of bad inputs is constant and the tests share no other state, so they can run
 * in any order.
 */
#include "SettingsFile.h"

#include "CommandScript.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

// One row of the table below. A new kind of bad input needs only a new row, since a single test
// walks the whole table.
struct BadFile
{
    // Used only to label a failure, so that the failing row can be found; it has no effect on the
    // check.
    std::string name;
    // The complete input, not a path. Lines and columns in the expected message count from 1 and
    // in characters, not bytes: in the row with two Chinese characters the faulty word is at
    // column 21, though it starts at byte 25. Input that ends early is reported one past its last
    // character, so the ten characters of the unclosed list give column 11.
    std::string text;
    // Compared in full, position included. A bad value is located at the value itself, an unknown
    // or repeated key at that key, and a missing key or an ID range that runs too far at the
    // opening brace of its row. The limit on the sum of all rows, as in 40 + 30 = 70 WANs, is
    // located at the bracket that opens the list.
    std::string message;
};

// Looks only at the top bit of each byte, so control characters pass and an empty string counts as
// ASCII.
bool plainAscii(const std::string &text)
{
    // The cast matters where char is signed: the byte 0xC2 would then be -62, which is less than
    // 0x80, and text that is not ASCII would pass.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Builds the long path of the nesting case. There the 65th bracket, at column 65, is the first one
// past the limit, and the path to it has 64 steps of "[0]". A count of zero or less gives an empty
// string.
std::string repeat(const std::string &part, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += part;
    return out;
}

// Every way a settings file can be wrong, and the one line the operator is shown for it: English, whatever the
// window says for the same settings.
const BadFile kBadFiles[] = {
    { "empty", "", "site.json:1:1: the file holds no JSON value" },
    { "not closed", "{\"vlan\": [", "site.json:1:11: vlan[0]: unexpected end of file; expected a value" },
    { "missing comma", "{\n  \"randomMac\": true\n  \"reboot\": true\n}",
      "site.json:3:3: unexpected '\"'; expected ',' or '}' after a member" },
    { "trailing comma", "{\"reboot\": true,}", "site.json:1:17: unexpected '}'; expected a key in double quotes" },
    { "single quotes", "{'reboot': true}", "site.json:1:2: unexpected '''; expected a key in double quotes" },
    { "bare word", "{\"reboot\": yes}",
      "site.json:1:12: reboot: unexpected 'y'; expected a value (object, array, string, number, true, false or null)" },
    { "word run on", "{\"reboot\": trueish}",
      "site.json:1:16: reboot: unexpected 'i'; expected a value (object, array, string, number, true, false or null)" },
    { "two documents", "{} {}", "site.json:1:4: unexpected '{' after the end of the JSON value" },
    { "leading zero", "{\"vlan\": [{\"adapter\": 01}]}",
      "site.json:1:24: vlan[0].adapter: malformed number: no leading zeros" },
    { "column counts characters", "{\"网卡\": 1, \"reboot\": tru}",
      "site.json:1:21: reboot: unexpected 't'; expected a value (object, array, string, number, true, false or null)" },
    { "bad escape", "{\"re\\boot\\q\": 1}", "site.json:1:11: unknown escape \\q in a string" },
    { "escaped line end", "{\"a\\\n\": 1}",
      "site.json:1:5: unknown escape in a string: a backslash followed by byte 0x0A" },
    { "raw control character", "{\"a\tb\": 1}", "site.json:1:4: a control character inside a string must be escaped" },
    { "malformed UTF-8", "{\"\xC3\x28\": 1}", "site.json:1:3: malformed UTF-8 (byte 0xC3)" },
    { "too deep", std::string(65, '[') + std::string(65, ']'),
      "site.json:1:65: " + repeat("[0]", 64) + ": nested deeper than 64 levels" },
    { "key with a line break in a path", "{\"a\\nb\": {\"c\": nul}}",
      "site.json:1:16: [\"a\\nb\"].c: unexpected 'n'; expected a value (object, array, string, number, true, false or "
      "null)" },
    { "terminal control in a key", "{\"\\u001b[2J\xC2\x85\": 1}",
      "site.json:1:2: unknown key \"\\u001b[2J\\u0085\"; allowed keys: vlan, mixed, randomMac, reboot" },
    { "duplicate top-level key", "{\"reboot\": true,\n \"reboot\": false}",
      "site.json:2:2: the key \"reboot\" appears twice" },
    { "duplicate key in a row", "{\"vlan\": [{\"adapter\": 1, \"firstId\": 1, \"count\": 2, \"count\": 3}]}",
      "site.json:1:52: vlan[0]: the key \"count\" appears twice" },
    { "top level not an object", "[]",
      "site.json:1:1: found an array; allowed: an object with the keys vlan, mixed, randomMac and reboot" },
    { "unknown top-level key", "{\"randomMAC\": true}",
      "site.json:1:2: unknown key \"randomMAC\"; allowed keys: vlan, mixed, randomMac, reboot" },
    { "unknown row key", "{\"vlan\": [{\"adapter\": 1, \"firstId\": 1, \"count\": 2, \"nic\": 1}]}",
      "site.json:1:52: vlan[0]: unknown key \"nic\"; allowed keys: adapter, firstId, count (and optionally vlan1)" },
    { "unknown mixed key", "{\"mixed\": [{\"adapter\": 1, \"wan\": 2, \"slot\": 1}]}",
      "site.json:1:37: mixed[0]: unknown key \"slot\"; allowed keys: adapter and wan" },
    { "missing count", "{\"vlan\": [{\"adapter\": 1, \"firstId\": 1}]}",
      "site.json:1:11: vlan[0]: missing key \"count\"; a row needs adapter, firstId, count (and optionally vlan1)" },
    { "missing wan", "{\"mixed\": [{\"adapter\": 3}]}",
      "site.json:1:12: mixed[0]: missing key \"wan\"; a row needs adapter and wan" },
    { "vlan not a list", "{\"vlan\": {\"adapter\": 1}}",
      "site.json:1:10: vlan: found an object; allowed: an array of at most 3 VLAN rows" },
    { "row not an object", "{\"mixed\": [[4, 5]]}",
      "site.json:1:12: mixed[0]: found an array; allowed: an object with the keys adapter and wan" },
    { "four VLAN rows",
      "{\"vlan\": [{\"adapter\": 1, \"firstId\": 1, \"count\": 1}, {\"adapter\": 2, \"firstId\": 1, \"count\": 1},\n"
      "          {\"adapter\": 3, \"firstId\": 1, \"count\": 1}, {\"adapter\": 4, \"firstId\": 1, \"count\": 1}]}",
      "site.json:2:53: vlan[3]: one row too many; allowed: at most 3 VLAN rows" },
    { "six mixed rows",
      "{\"mixed\": [{\"adapter\": 1, \"wan\": 1}, {\"adapter\": 2, \"wan\": 2}, {\"adapter\": 3, \"wan\": 3}, "
      "{\"adapter\": 4, \"wan\": 4}, {\"adapter\": 5, \"wan\": 5}, {\"adapter\": 6, \"wan\": 6}]}",
      "site.json:1:142: mixed[5]: one row too many; allowed: at most 5 mixed rows" },
    { "count too large", "{\"vlan\": [{\"adapter\": 1, \"firstId\": 1, \"count\": 65}]}",
      "site.json:1:49: vlan[0].count: found 65; allowed: a whole number from 1 to 64" },
    { "count zero", "{\"vlan\": [{\"adapter\": 1, \"firstId\": 1, \"count\": 0}]}",
      "site.json:1:49: vlan[0].count: found 0; allowed: a whole number from 1 to 64" },
    { "count as text", "{\"vlan\": [{\"adapter\": 1, \"firstId\": 1, \"count\": \"24\"}]}",
      "site.json:1:49: vlan[0].count: found a string; allowed: a whole number from 1 to 64" },
    { "count with a fraction", "{\"vlan\": [{\"adapter\": 1, \"firstId\": 1, \"count\": 2.5}]}",
      "site.json:1:49: vlan[0].count: found 2.5; allowed: a whole number from 1 to 64" },
    { "count in exponent form", "{\"vlan\": [{\"adapter\": 1, \"firstId\": 1, \"count\": 1e1}]}",
      "site.json:1:49: vlan[0].count: found 1e1; allowed: a whole number from 1 to 64" },
    { "count beyond 64 bits", "{\"vlan\": [{\"adapter\": 1, \"firstId\": 1, \"count\": 99999999999999999999}]}",
      "site.json:1:49: vlan[0].count: found 99999999999999999999; allowed: a whole number from 1 to 64" },
    { "adapter 0 is the LAN", "{\"vlan\": [{\"adapter\": 0, \"firstId\": 1, \"count\": 1}]}",
      "site.json:1:23: vlan[0].adapter: found 0; allowed: a whole number from 1 to 8" },
    { "VLAN adapter 9", "{\"vlan\": [{\"adapter\": 9, \"firstId\": 1, \"count\": 1}]}",
      "site.json:1:23: vlan[0].adapter: found 9; allowed: a whole number from 1 to 8" },
    { "first ID 4097", "{\"vlan\": [{\"adapter\": 1, \"firstId\": 4097, \"count\": 1}]}",
      "site.json:1:37: vlan[0].firstId: found 4097; allowed: a whole number from 1 to 4096" },
    { "negative first ID", "{\"vlan\": [{\"adapter\": 1, \"firstId\": -1, \"count\": 1}]}",
      "site.json:1:37: vlan[0].firstId: found -1; allowed: a whole number from 1 to 4096" },
    { "vlan1 as a number", "{\"vlan\": [{\"adapter\": 1, \"firstId\": 1, \"count\": 1, \"vlan1\": 1}]}",
      "site.json:1:61: vlan[0].vlan1: found 1; allowed: true or false" },
    { "mixed adapter 16", "{\"mixed\": [{\"adapter\": 16, \"wan\": 1}]}",
      "site.json:1:24: mixed[0].adapter: found 16; allowed: a whole number from 1 to 15" },
    { "WAN 0", "{\"mixed\": [{\"adapter\": 1, \"wan\": 0}]}",
      "site.json:1:34: mixed[0].wan: found 0; allowed: a whole number from 1 to 64" },
    { "WAN 65 in the second row", "{\"mixed\": [{\"adapter\": 1, \"wan\": 1}, {\"adapter\": 2, \"wan\": 65}]}",
      "site.json:1:60: mixed[1].wan: found 65; allowed: a whole number from 1 to 64" },
    { "randomMac as text", "{\"randomMac\": \"yes\"}",
      "site.json:1:15: randomMac: found a string; allowed: true, false or \"keep\"" },
    { "randomMac as a number", "{\"randomMac\": 1}",
      "site.json:1:15: randomMac: found 1; allowed: true, false or \"keep\"" },
    { "reboot null", "{\"reboot\": null}", "site.json:1:12: reboot: found null; allowed: true or false" },
    { "more than 64 WANs",
      "{\"vlan\": [{\"adapter\": 1, \"firstId\": 1, \"count\": 40},\n          {\"adapter\": 2, \"firstId\": 1, "
      "\"count\": "
      "30}]}",
      "site.json:1:10: vlan: the VLAN rows ask for 70 WANs; allowed: at most 64 in all" },
    // 802.1Q IDs end at 4094: a row whose IDs run past it is refused, though its first ID is in the field's range.
    { "VLAN IDs past 4094 in the second row",
      "{\"vlan\": [{\"adapter\": 1, \"firstId\": 1, \"count\": 1}, {\"adapter\": 2, \"firstId\": 4090, \"count\": "
      "10}]}",
      "site.json:1:53: vlan[1]: VLAN IDs 4090 to 4099 pass 4094, the last VLAN ID; allowed: firstId + count - 1 up to "
      "4094" },
    { "first ID 4095", "{\"vlan\": [{\"adapter\": 1, \"firstId\": 4095, \"count\": 1}]}",
      "site.json:1:11: vlan[0]: VLAN ID 4095 passes 4094, the last VLAN ID; allowed: firstId + count - 1 up to "
      "4094" },
};

TEST(SettingsFile, EveryBadFileIsRefusedWithItsMessage)
{
    // The checks inside are EXPECT, not ASSERT, so one wrong row does not hide the results of the
    // rows after it.
    for (const BadFile &bad : kBadFiles) {
        SCOPED_TRACE(bad.name);
        // A fresh string for each row, so that a message left by the row before cannot satisfy the
        // comparison.
        std::string error;
        // The name "site.json" is only the label put in front of the message; no such file has to
        // exist.
        EXPECT_FALSE(parseSettings(bad.text, "site.json", error).has_value());
        EXPECT_EQ(bad.message, error);
        EXPECT_TRUE(plainAscii(error)) << error;
    }
}

TEST(SettingsFile, MissingFileNamesItAndTheSystemsWords)
{
    std::string error;
    // The test relies on this path not existing on the machine it runs on.
    EXPECT_FALSE(readSettingsFile("/nonexistent/site.json", error).has_value());
    // Nothing was parsed, so there is no line or column; the part after the colon is the system's
    // own error text.
    EXPECT_EQ("cannot read /nonexistent/site.json: No such file or directory", error);
}

// The rows map onto the window's controls: row order kept, numbers as the window counts them turned into indexes.
TEST(SettingsFile, RowsFillTheWindowsControls)
{
    std::string error;
    // This input passes two limits at once: 10 + 64 makes 74 WANs, and the second row would end at
    // VLAN ID 4096 + 64 - 1 = 4159. Only the refusal is checked, not which limit the message
    // names.
    const auto s
        = parseSettings("\xEF\xBB\xBF{\"vlan\": [{\"adapter\": 3, \"firstId\": 100, \"count\": 10, \"vlan1\": true},"
                        " {\"adapter\": 8, \"firstId\": 4096, \"count\": 64}],"
                        " \"mixed\": [{\"adapter\": 15, \"wan\": 64}, {\"adapter\": 1, \"wan\": 1}],"
                        " \"randomMac\": false, \"reboot\": false}",
                        "site.json", error);
    // Two rows of 10 and 64 are 74 WANs: refused like the window would.
    ASSERT_FALSE(s.has_value());

    // Sits exactly on the limits, so a check that is off by one would refuse it: 10 + 54 = 64 WANs
    // in all, and the second row ends at VLAN ID 4041 + 54 - 1 = 4094.
    const auto t = parseSettings("{\"vlan\": [{\"adapter\": 3, \"firstId\": 100, \"count\": 10, \"vlan1\": true},"
                                 " {\"adapter\": 8, \"firstId\": 4041, \"count\": 54}],"
                                 " \"mixed\": [{\"adapter\": 15, \"wan\": 64}, {\"adapter\": 1, \"wan\": 1}],"
                                 " \"randomMac\": false, \"reboot\": false}",
                                 "site.json", error);
    // ASSERT rather than EXPECT, because the lines below dereference the optional, which is
    // undefined behaviour when it is empty.
    ASSERT_TRUE(t.has_value()) << error;
    // The settings have a fixed number of row slots, filled from the front; a slot without a row
    // in the file stays disabled.
    EXPECT_TRUE(t->vlan[0].enabled && t->vlan[1].enabled && !t->vlan[2].enabled);
    EXPECT_EQ(3, t->vlan[0].eth);
    EXPECT_EQ(100, t->vlan[0].firstId);
    EXPECT_EQ(10, t->vlan[0].count);
    EXPECT_TRUE(t->vlan[0].vlan1);
    EXPECT_EQ(8, t->vlan[1].eth);
    EXPECT_EQ(4041, t->vlan[1].firstId);
    EXPECT_EQ(54, t->vlan[1].count);
    // The second row leaves out the optional vlan1, which then counts as false; the true of the
    // first row must not carry over.
    EXPECT_FALSE(t->vlan[1].vlan1 || t->vlan[2].vlan1);
    EXPECT_TRUE(t->mixed[0].enabled && t->mixed[1].enabled && !t->mixed[2].enabled && !t->mixed[3].enabled
                && !t->mixed[4].enabled);
    // The row for adapter 15 comes first in the file and stays first, so rows are not sorted by
    // adapter.
    EXPECT_EQ(15, t->mixed[0].eth);
    // WANs count from 1 in the file and from 0 in wanSlot, so 64 becomes 63 and, in the next row,
    // 1 becomes 0. Adapter numbers are taken over unshifted.
    EXPECT_EQ(63, t->mixed[0].wanSlot);
    EXPECT_EQ(1, t->mixed[1].eth);
    EXPECT_EQ(0, t->mixed[1].wanSlot);
    // Both options are on when left out, so finding them off shows that the values in the file
    // were really applied.
    EXPECT_FALSE(t->randomMac);
    EXPECT_FALSE(t->reboot);
}

TEST(SettingsFile, OmittedValuesTakeTheWindowsStartValues)
{
    std::string error;
    // One row may use up all 64 WANs by itself. Its vlan1 and both options are left out on
    // purpose, to be filled with defaults.
    const auto s = parseSettings("{\"vlan\": [{\"adapter\": 1, \"firstId\": 1, \"count\": 64}]}", "site.json", error);
    ASSERT_TRUE(s.has_value()) << error;
    EXPECT_TRUE(s->randomMac);
    EXPECT_TRUE(s->reboot);
    EXPECT_FALSE(s->vlan[0].vlan1);
    EXPECT_FALSE(s->vlan[1].enabled || s->vlan[2].enabled || s->mixed[0].enabled || s->mixed[1].enabled
                 || s->mixed[2].enabled || s->mixed[3].enabled || s->mixed[4].enabled);

    // Nothing at all: no row enabled, both options on, as the window is with its rows unticked.
    const auto empty = parseSettings(" {\r\n}\r\n", "site.json", error);
    // Also shows that spaces and CRLF line ends around the object are accepted, whereas a second
    // value after it is refused in the table above.
    ASSERT_TRUE(empty.has_value()) << error;
    EXPECT_FALSE(empty->vlan[0].enabled);
    EXPECT_TRUE(empty->randomMac && empty->reboot);
}

// "keep" is random MACs that stay put: the script still draws them, and the caller learns to keep those held.
TEST(SettingsFile, RandomMacTakesTrueFalseOrKeep)
{
    // The three accepted forms and the two flags each must produce. The values stop at three
    // because "keep" implies randomMac: there is no form that keeps MACs while random ones are
    // off.
    const struct
    {
        // Pasted into the JSON as it stands, which is why "keep" brings its own quotes while true
        // and false have none.
        const char *value;
        bool randomMac;
        bool keep;
    } cases[] = { { "true", true, false }, { "false", false, false }, { "\"keep\"", true, true } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        std::string error;
        // Starts as the opposite of the expected result, so the check passes only if parseSettings
        // writes the flag in every case. For "true" it starts as true and must come back false; a
        // flag left untouched would fail.
        bool keep = !c.keep;
        // The last argument is optional, and the other tests leave it out. It is how a caller
        // tells "keep" from true, since randomMac is true in the settings for both.
        const auto s = parseSettings(std::string("{\"randomMac\": ") + c.value + "}", "site.json", error, &keep);
        ASSERT_TRUE(s.has_value()) << error;
        EXPECT_EQ(c.randomMac, s->randomMac);
        EXPECT_EQ(c.keep, keep);
    }
}

} // namespace
