#include "SettingsFile.h"

#include "CommandScript.h"
#include "JsonReader.h"
#include "JsonWriter.h"
#include "TextFile.h"

#include <array>

namespace {

constexpr std::size_t kVlanRows = 3;
constexpr std::size_t kMixedRows = 5;

// The fields of one row and the window's controls they fill.
struct VlanFields
{
    bool *enabled;
    int *nic;
    int *firstId;
    int *count;
    bool *vlan1;
};

struct MixedFields
{
    bool *enabled;
    int *adapter;
    int *slot;
};

class Checker
{
public:
    Checker(std::string_view fileName, std::string &error)
        : m_fileName(fileName)
        , m_error(error)
    {
    }

    bool fail(int line, int column, const std::string &path, const std::string &message)
    {
        m_error = std::string(m_fileName) + ":" + std::to_string(line) + ":" + std::to_string(column) + ": "
            + (path.empty() ? "" : path + ": ") + message;
        return false;
    }

    bool fail(const JsonValue &value, const std::string &path, const std::string &message)
    {
        return fail(value.line, value.column, path, message);
    }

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
        for (std::size_t i = 0; i < object.keys.size(); ++i) {
            const std::string &key = object.keys[i];
            bool known = false;
            for (const std::string_view name : allowed)
                known = known || key == name;
            if (!known) {
                const auto [line, column] = object.keyPlaces[i];
                return fail(line, column, path,
                            "unknown key " + QuoteJson(key) + "; allowed keys: " + std::string(allowedText));
            }
        }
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

std::string rowPath(const char *list, std::size_t index)
{
    return std::string(list) + "[" + std::to_string(index) + "]";
}

bool readVlanRow(Checker &check, const JsonValue &row, const std::string &path, const VlanFields &fields)
{
    if (row.type != JsonValue::Type::Object)
        return check.fail(row, path,
                          "found " + Checker::found(row)
                              + "; allowed: an object with the keys adapter, firstId, count and vlan1");
    if (!check.keys(row, path, "adapter, firstId, count (and optionally vlan1)",
                    { "adapter", "firstId", "count", "vlan1" }, { "adapter", "firstId", "count" }))
        return false;
    int adapter = 0;
    if (!check.number(*row.member("adapter"), path + ".adapter", 1, 8, adapter))
        return false;
    if (!check.number(*row.member("firstId"), path + ".firstId", 1, 4096, *fields.firstId))
        return false;
    if (!check.number(*row.member("count"), path + ".count", 1, kMaxWans, *fields.count))
        return false;
    if (const JsonValue *vlan1 = row.member("vlan1"); vlan1 && !check.boolean(*vlan1, path + ".vlan1", *fields.vlan1))
        return false;
    *fields.nic = adapter - 1;
    *fields.enabled = true;
    return true;
}

bool readMixedRow(Checker &check, const JsonValue &row, const std::string &path, const MixedFields &fields)
{
    if (row.type != JsonValue::Type::Object)
        return check.fail(row, path,
                          "found " + Checker::found(row) + "; allowed: an object with the keys adapter and wan");
    if (!check.keys(row, path, "adapter and wan", { "adapter", "wan" }, { "adapter", "wan" }))
        return false;
    int adapter = 0;
    int wan = 0;
    if (!check.number(*row.member("adapter"), path + ".adapter", 1, 15, adapter))
        return false;
    if (!check.number(*row.member("wan"), path + ".wan", 1, kMaxWans, wan))
        return false;
    *fields.adapter = adapter - 1;
    *fields.slot = wan - 1;
    *fields.enabled = true;
    return true;
}

bool readRows(Checker &check, const JsonValue &list, const char *name, std::size_t most, const char *what)
{
    if (list.type != JsonValue::Type::Array)
        return check.fail(list, name,
                          "found " + Checker::found(list) + "; allowed: an array of at most " + std::to_string(most)
                              + " " + what + " rows");
    if (list.items.size() > most) {
        const JsonValue &extra = list.items[most];
        return check.fail(extra, rowPath(name, most),
                          "one row too many; allowed: at most " + std::to_string(most) + " " + what + " rows");
    }
    return true;
}

} // namespace

std::optional<TWanSettings> ParseSettings(std::string_view text, std::string_view fileName, std::string &error)
{
    JsonError jsonError;
    const std::optional<JsonValue> document = ReadJson(text, jsonError);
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
    if (!check.keys(*document, "", "vlan, mixed, randomMac, reboot", { "vlan", "mixed", "randomMac", "reboot" }, {}))
        return std::nullopt;

    TWanSettings s;
    // Only the rows the file gives are enabled; the window starts with the first VLAN row ticked.
    s.cb1 = false;
    const std::array<VlanFields, kVlanRows> vlanRows { {
        { &s.cb1, &s.NIC1, &s.eId1, &s.eNum1, &s.cbb1 },
        { &s.cb2, &s.NIC2, &s.eId2, &s.eNum2, &s.cbb2 },
        { &s.cb3, &s.NIC3, &s.eId3, &s.eNum3, &s.cbb3 },
    } };
    const std::array<MixedFields, kMixedRows> mixedRows { {
        { &s.C1, &s.CC1, &s.CCC1 },
        { &s.C2, &s.CC2, &s.CCC2 },
        { &s.C3, &s.CC3, &s.CCC3 },
        { &s.C4, &s.CC4, &s.CCC4 },
        { &s.C5, &s.CC5, &s.CCC5 },
    } };

    if (const JsonValue *vlan = document->member("vlan")) {
        if (!readRows(check, *vlan, "vlan", kVlanRows, "VLAN"))
            return std::nullopt;
        int total = 0;
        for (std::size_t i = 0; i < vlan->items.size(); ++i) {
            if (!readVlanRow(check, vlan->items[i], rowPath("vlan", i), vlanRows[i]))
                return std::nullopt;
            total += *vlanRows[i].count;
        }
        if (total > kMaxWans) {
            check.fail(*vlan, "vlan",
                       TooManyWansText(total) + " (the VLAN rows ask for " + std::to_string(total)
                           + " WANs; allowed: at most " + std::to_string(kMaxWans) + " in all)");
            return std::nullopt;
        }
    }
    if (const JsonValue *mixed = document->member("mixed")) {
        if (!readRows(check, *mixed, "mixed", kMixedRows, "mixed"))
            return std::nullopt;
        for (std::size_t i = 0; i < mixed->items.size(); ++i) {
            if (!readMixedRow(check, mixed->items[i], rowPath("mixed", i), mixedRows[i]))
                return std::nullopt;
        }
    }
    if (const JsonValue *value = document->member("randomMac"); value && !check.boolean(*value, "randomMac", s.cbMAC))
        return std::nullopt;
    if (const JsonValue *value = document->member("reboot"); value && !check.boolean(*value, "reboot", s.cbReboot))
        return std::nullopt;
    return s;
}

std::optional<TWanSettings> ReadSettingsFile(const std::string &path, std::string &error)
{
    std::string why;
    const std::optional<TextFile> file = ReadTextFile(path, kMaxSettingsBytes, why);
    if (!file) {
        error = "cannot read " + path + ": " + why;
        return std::nullopt;
    }
    if (file->truncated) {
        error = path + ": larger than " + std::to_string(kMaxSettingsBytes / 1024)
            + " KiB; a settings file is a few lines";
        return std::nullopt;
    }
    if (!file->refusal.empty()) {
        error = path + ": " + file->refusal;
        return std::nullopt;
    }
    return ParseSettings(file->text, path, error);
}
