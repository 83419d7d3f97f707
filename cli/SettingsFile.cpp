/*
 * Turns the JSON text of a settings file into a TWanSettings, or into one error message that names
 * the place of the first fault found. readSettingsFile() loads the text and passes it to
 * parseSettings(), which checks the top-level keys, then the vlan rows and the limits they must
 * meet together, then the mixed rows, randomMac and reboot. A Checker goes through these steps and
 * writes a fault into the caller's error string. Each step returns false on a fault, and
 * parseSettings() then gives up with nullopt, so half-read settings never reach the caller.
 */
#include "SettingsFile.h"

#include "CommandScript.h"
#include "JsonReader.h"
#include "JsonWriter.h"
#include "TextFile.h"
#include "VlanIds.h"

#include <array>

namespace {

// Keeps a view of the file name and a reference to the caller's error string, so both must outlive
// it. The checks return true when the value is good; otherwise they fill the error and return
// false.
class Checker
{
public:
    Checker(std::string_view fileName, std::string &error)
        : m_fileName(fileName)
        , m_error(error)
    {
    }

    // Always returns false, so a check can report and leave in one statement: "return
    // check.fail(...)".
    bool fail(int line, int column, const std::string &path, const std::string &message)
    {
        m_error = faultText(m_fileName, line, column, path, message);
        return false;
    }

    bool fail(const JsonValue &value, const std::string &path, const std::string &message)
    {
        return fail(value.line, value.column, path, message);
    }

    // Describes a value for the "found ..." part of a message. Numbers and booleans are shown
    // themselves, while strings, arrays and objects are named only by their kind, which keeps the
    // message short whatever the file holds.
    static std::string found(const JsonValue &value)
    {
        switch (value.type) {
        case JsonValue::Type::Null:
            return "null";
        case JsonValue::Type::Boolean:
            return value.boolean ? "true" : "false";
        case JsonValue::Type::Number:
            return value.text;
        case JsonValue::Type::String:
            return "a string";
        case JsonValue::Type::Array:
            return "an array";
        case JsonValue::Type::Object:
            return "an object";
        }
        return "a value";
    }

    bool number(const JsonValue &value, const std::string &path, int low, int high, int &out)
    {
        // The order matters: `integer` is dereferenced only after it is known to be set, and the
        // range is checked before the cast, so the cast to int cannot lose digits. `out` stays
        // untouched on a fault.
        if (value.type != JsonValue::Type::Number || !value.integer || *value.integer < low || *value.integer > high)
            return fail(value, path,
                        "found " + found(value) + "; allowed: a whole number from " + std::to_string(low) + " to "
                            + std::to_string(high));
        out = static_cast<int>(*value.integer);
        return true;
    }

    bool boolean(const JsonValue &value, const std::string &path, bool &out)
    {
        if (value.type != JsonValue::Type::Boolean)
            return fail(value, path, "found " + found(value) + "; allowed: true or false");
        out = value.boolean;
        return true;
    }

    // Refuses keys outside `allowed` and reports the first of `required` that is missing.
    bool keys(const JsonValue &object, const std::string &path, std::string_view allowedText,
              std::initializer_list<std::string_view> allowed, std::initializer_list<std::string_view> required)
    {
        // Unknown keys are looked for before missing ones, so a misspelt key is reported by its
        // own name: {"adaptor": 1} gives unknown key "adaptor", not a missing "adapter".
        for (std::size_t i = 0; i < object.keys.size(); ++i) {
            const std::string &key = object.keys[i];
            bool known = false;
            for (const std::string_view name : allowed)
                known = known || key == name;
            if (!known) {
                // keyPlaces runs parallel to keys, so the fault points at the key itself and not
                // at its value or the object.
                const auto [line, column] = object.keyPlaces[i];
                return fail(line, column, path,
                            "unknown key " + quoteJson(key) + "; allowed keys: " + std::string(allowedText));
            }
        }
        // A missing key has no place of its own, so the fault points at the object that lacks it.
        for (const std::string_view name : required) {
            if (!object.member(name))
                return fail(object, path,
                            "missing key \"" + std::string(name) + "\"; a row needs " + std::string(allowedText));
        }
        return true;
    }

private:
    std::string_view m_fileName;
    std::string &m_error;
};

// The index counts from 0, as in JSON paths: the second VLAN row is "vlan[1]".
std::string rowPath(const char *list, std::size_t index)
{
    return std::string(list) + "[" + std::to_string(index) + "]";
}

bool readVlanRow(Checker &check, const JsonValue &row, const std::string &path, VlanRow &out)
{
    if (row.type != JsonValue::Type::Object)
        return check.fail(row, path,
                          "found " + Checker::found(row)
                              + "; allowed: an object with the keys adapter, firstId, count and vlan1");
    if (!check.keys(row, path, "adapter, firstId, count (and optionally vlan1)",
                    { "adapter", "firstId", "count", "vlan1" }, { "adapter", "firstId", "count" }))
        return false;
    // keys() has already refused a row without adapter, firstId or count, so these members can be
    // dereferenced without a null check. Keep that call first.
    if (!check.number(*row.member("adapter"), path + ".adapter", 1, 8, out.eth))
        return false;
    if (!check.number(*row.member("firstId"), path + ".firstId", 1, 4096, out.firstId))
        return false;
    // This bounds one row alone. The sum over the rows, and the last ID a row reaches, are judged
    // by checkSettings() once the whole list is read.
    if (!check.number(*row.member("count"), path + ".count", 1, kMaxWans, out.count))
        return false;
    // Without vlan1 in the row, the field keeps the value it has in a default TWanSettings.
    if (const JsonValue *vlan1 = row.member("vlan1"); vlan1 && !check.boolean(*vlan1, path + ".vlan1", out.vlan1))
        return false;
    out.enabled = true;
    return true;
}

bool readMixedRow(Checker &check, const JsonValue &row, const std::string &path, MixedRow &out)
{
    if (row.type != JsonValue::Type::Object)
        return check.fail(row, path,
                          "found " + Checker::found(row) + "; allowed: an object with the keys adapter and wan");
    if (!check.keys(row, path, "adapter and wan", { "adapter", "wan" }, { "adapter", "wan" }))
        return false;
    // The file counts WANs from 1, as the window's list shows them.
    int wan = 0;
    if (!check.number(*row.member("adapter"), path + ".adapter", 1, 15, out.eth))
        return false;
    if (!check.number(*row.member("wan"), path + ".wan", 1, kMaxWans, wan))
        return false;
    // The slot counts from 0: wan 1 in the file becomes slot 0, and kMaxWans becomes kMaxWans - 1.
    out.wanSlot = wan - 1;
    out.enabled = true;
    return true;
}

// Reads a list of at most N rows into the first rows of `rows`, each with `readRow`.
template<class Row, std::size_t N>
bool readRows(Checker &check, const JsonValue &list, const char *name, const char *what, std::array<Row, N> &rows,
              bool (*readRow)(Checker &, const JsonValue &, const std::string &, Row &))
{
    constexpr std::size_t most = N;
    if (list.type != JsonValue::Type::Array)
        return check.fail(list, name,
                          "found " + Checker::found(list) + "; allowed: an array of at most " + std::to_string(most)
                              + " " + what + " rows");
    // Checked before any row is read, because the loop below writes rows[i] for every item and the
    // array has only N places. The fault names the first surplus row, whose index is N.
    if (list.items.size() > most) {
        const JsonValue &extra = list.items[most];
        return check.fail(extra, rowPath(name, most),
                          "one row too many; allowed: at most " + std::to_string(most) + " " + what + " rows");
    }
    // Item i always lands in rows[i], so an index into the settings is also an index into the
    // file's list; parseSettings() relies on this to place a refusal.
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        if (!readRow(check, list.items[i], rowPath(name, i), rows[i]))
            return false;
    }
    return true;
}

} // namespace

std::string englishRefusal(const SettingsRefusal &refusal, const TWanSettings &settings)
{
    switch (refusal.kind) {
    case SettingsRefusal::Kind::TooManyWans:
        return "the VLAN rows ask for " + std::to_string(refusal.total) + " WANs; allowed: at most "
            + std::to_string(kMaxWans) + " in all";
    case SettingsRefusal::Kind::VlanIdsPastLast: {
        const VlanRow &row = settings.vlan[static_cast<std::size_t>(refusal.row)];
        // The range includes its first ID: firstId 100 with count 3 ends at 102. With count 1 the
        // last ID is firstId itself, hence the singular wording.
        const int last = row.firstId + row.count - 1;
        const std::string ids = row.count == 1
            ? "VLAN ID " + std::to_string(last) + " passes "
            : "VLAN IDs " + std::to_string(row.firstId) + " to " + std::to_string(last) + " pass ";
        return ids + std::to_string(kMaxVlanId) + ", the last VLAN ID; allowed: firstId + count - 1 up to "
            + std::to_string(kMaxVlanId);
    }
    }
    return {};
}

// `keepMacs` may be null. On nullopt, `error` holds the message for the first fault.
std::optional<TWanSettings> parseSettings(std::string_view text, std::string_view fileName, std::string &error,
                                          bool *keepMacs)
{
    // Set before anything can fail, so a file without randomMac leaves it false and not at
    // whatever the caller had there.
    if (keepMacs)
        *keepMacs = false;
    JsonError jsonError;
    const std::optional<JsonValue> document = readJson(text, jsonError);
    Checker check(fileName, error);
    if (!document) {
        check.fail(jsonError.line, jsonError.column, jsonError.path, jsonError.message);
        return std::nullopt;
    }
    if (document->type != JsonValue::Type::Object) {
        check.fail(*document, "",
                   "found " + Checker::found(*document)
                       + "; allowed: an object with the keys vlan, mixed, randomMac and reboot");
        return std::nullopt;
    }
    // No key is required at the top level, so {} is accepted and yields the default settings.
    if (!check.keys(*document, "", "vlan, mixed, randomMac, reboot", { "vlan", "mixed", "randomMac", "reboot" }, {}))
        return std::nullopt;

    // Only the rows the file gives are enabled.
    TWanSettings s;
    if (const JsonValue *vlan = document->member("vlan")) {
        if (!readRows(check, *vlan, "vlan", "VLAN", s.vlan, &readVlanRow))
            return std::nullopt;
        // What the apply refuses rests on the VLAN rows alone, so it is named at them, before the mixed rows.
        if (const std::optional<SettingsRefusal> refusal = checkSettings(s)) {
            // Too many WANs is a fault of the sum, so it points at the whole list; an ID past the
            // last belongs to one row and points there.
            if (refusal->kind == SettingsRefusal::Kind::TooManyWans)
                check.fail(*vlan, "vlan", englishRefusal(*refusal, s));
            else
                check.fail(vlan->items[static_cast<std::size_t>(refusal->row)],
                           rowPath("vlan", static_cast<std::size_t>(refusal->row)), englishRefusal(*refusal, s));
            return std::nullopt;
        }
    }
    if (const JsonValue *mixed = document->member("mixed")) {
        if (!readRows(check, *mixed, "mixed", "mixed", s.mixed, &readMixedRow))
            return std::nullopt;
    }
    if (const JsonValue *value = document->member("randomMac")) {
        // "keep": random MACs, but a WAN that holds one keeps it, so that a second apply changes nothing.
        const bool keep = value->type == JsonValue::Type::String && value->text == "keep";
        // The match is exact: "Keep" or "true" in quotes is refused like any other string.
        if (!keep && value->type != JsonValue::Type::Boolean) {
            check.fail(*value, "randomMac", "found " + Checker::found(*value) + "; allowed: true, false or \"keep\"");
            return std::nullopt;
        }
        // "keep" also turns randomMac on; only `keepMacs` tells it from true. A caller that passes
        // null gets the same settings for both.
        s.randomMac = keep || value->boolean;
        if (keepMacs)
            *keepMacs = keep;
    }
    if (const JsonValue *value = document->member("reboot"); value && !check.boolean(*value, "reboot", s.reboot))
        return std::nullopt;
    return s;
}

std::optional<TWanSettings> readSettingsFile(const std::string &path, std::string &error, bool *keepMacs)
{
    // The read is bounded by kMaxSettingsBytes, and `error` is handed on so that the read can
    // report its own failure.
    const std::optional<std::string> text
        = readParsedFile(path, kMaxSettingsBytes, "a settings file is a few lines", error);
    if (!text)
        return std::nullopt;
    // The path doubles as the file name shown in every message.
    return parseSettings(*text, path, error, keepMacs);
}
