/*
 * Turns the values saved from a router into JSON text and back, and puts that text into files that
 * never replace an earlier one. For writing, prepareBackupDirectory makes and probes the
 * directory, then writeBackupFile renders the text with backupJson and looks for a free name. For
 * reading, parseBackup stops at the first fault and hands back a backup only when the whole
 * document has passed. The two directions must stay in step: the format text, the edition names
 * and the time form written here are the ones the reader accepts. No state is kept between calls;
 * failures come back through the caller's strings.
 */
#include "Backup.h"

#include "JsonReader.h"
#include "JsonWriter.h"
#include "LayoutKeys.h"
#include "NewFile.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>

namespace {

// parseBackup compares this text exactly, so changing it makes every backup written before
// unreadable.
constexpr std::string_view kFormat = "portloom backup 1";
// The index of a digit is its value. Only lower case is listed, so hexBytes refuses "FF" and takes
// "ff".
constexpr std::string_view kHexDigits = "0123456789abcdef";

// Every edition but V1_6 is written as "1.8". A new edition needs its own text here and in
// parseBackup, which accepts just these two.
std::string editionText(Edition edition)
{
    return edition == Edition::V1_6 ? "1.6" : "1.8";
}

std::string addressText(const RouterAddress &router)
{
    return router.host + ":" + std::to_string(router.port);
}

// False for empty text, signs and spaces, so a field that passes can go straight to std::stoi.
bool isDigits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "YYYY-MM-DDTHH:MM:SSZ" with every field in its range.
bool isUtcTime(std::string_view t)
{
    // The length is tested first, which keeps the fixed positions after it inside the text.
    if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != 'Z')
        return false;
    // Reads `size` digits from position `at` and checks them against an inclusive range: in
    // "2026-12-15T11:45:00Z", field(5, 2, 1, 12) reads "12" and passes.
    const auto field = [t](std::size_t at, std::size_t size, int low, int high) {
        const std::string_view digits = t.substr(at, size);
        if (!isDigits(digits))
            return false;
        // At most four digits arrive here, so std::stoi can neither throw nor overflow.
        const int value = std::stoi(std::string(digits));
        return value >= low && value <= high;
    };
    // Second 60 is allowed because UTC can insert a leap second.
    return field(0, 4, 1970, 9999) && field(5, 2, 1, 12) && field(8, 2, 1, 31) && field(11, 2, 0, 23)
        && field(14, 2, 0, 59) && field(17, 2, 0, 60);
}

// Turns each pair of digits into one byte; an odd length or a foreign character gives nothing, and
// empty text gives an empty string. For "0aff" the pairs are 0 * 16 + 10 = 10 and 15 * 16 + 15 =
// 255.
std::optional<std::string> hexBytes(std::string_view hex)
{
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const std::size_t high = kHexDigits.find(hex[i]);
        const std::size_t low = kHexDigits.find(hex[i + 1]);
        if (high == std::string_view::npos || low == std::string_view::npos)
            return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

// Writes faults into the caller's error string in one form. It holds a view of the file name and a
// reference to the string, so both must outlive it.
class BackupChecker
{
public:
    BackupChecker(std::string_view fileName, std::string &error)
        : m_fileName(fileName)
        , m_error(error)
    {
    }

    // Returns std::nullopt so that a function returning any std::optional can report and leave in
    // one statement, `return check.fail(...)`.
    std::nullopt_t fail(int line, int column, const std::string &path, const std::string &message)
    {
        m_error = faultText(m_fileName, line, column, path, message);
        return std::nullopt;
    }

    std::nullopt_t fail(const JsonValue &value, const std::string &path, const std::string &message)
    {
        return fail(value.line, value.column, path, message);
    }

    // The string member `key` of the top-level object, which the caller has checked is there.
    const std::string *string(const JsonValue &top, std::string_view key)
    {
        const JsonValue &value = *top.member(key);
        if (value.type != JsonValue::Type::String) {
            fail(value, std::string(key), "must be a string");
            return nullptr;
        }
        // Points into the parsed document, so it is valid only while that document lives.
        return &value.text;
    }

private:
    std::string_view m_fileName;
    std::string &m_error;
};

// A value has two forms: a plain string, or an object whose single member "hex" spells out the
// bytes, as {"hex": "ff00"} does for two bytes.
std::optional<std::string> readValue(BackupChecker &check, const JsonValue &value, const std::string &path)
{
    if (value.type == JsonValue::Type::String)
        return value.text;
    const std::string allowed = "must be a string or {\"hex\": \"...\"} with two hex digits per byte";
    // The count of keys is tested before keys[0] and items[0] are touched; an empty object stops
    // there.
    if (value.type != JsonValue::Type::Object || value.keys.size() != 1 || value.keys[0] != "hex"
        || value.items[0].type != JsonValue::Type::String)
        return check.fail(value, path, allowed);
    const std::optional<std::string> bytes = hexBytes(value.items[0].text);
    if (!bytes)
        return check.fail(value.items[0], path + ".hex", allowed);
    return bytes;
}

// A path built from a plain std::string is read in the system's narrow encoding, which on Windows
// need not be UTF-8. Going through std::u8string fixes the encoding.
std::filesystem::path systemPath(const std::string &utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Adds a separator only where one is missing: "backups" and "backups/" both lead to
// "backups/NAME". An empty directory leaves the bare name, relative to the current directory.
std::string inDirectory(const std::string &directory, const std::string &name)
{
    std::string path = directory;
    if (!path.empty() && path.back() != '/' && path.back() != '\\')
        path += '/';
    return path + name;
}

} // namespace

std::string utcTime(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    // floor rounds towards the past even before 1970, so the time of day taken from the difference
    // below is never negative.
    const auto seconds = floor<std::chrono::seconds>(when);
    const auto day = floor<days>(seconds);
    const year_month_day date(day);
    const hh_mm_ss time(seconds - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()), int(time.hours().count()), int(time.minutes().count()),
                  int(time.seconds().count()));
    return text;
}

std::optional<std::string> backupJson(const Backup &backup, std::string &error)
{
    std::string text = "{\n  \"format\": " + quoteJson(kFormat) + ",\n  \"router\": "
        + quoteJson(addressText(backup.router)) + ",\n  \"edition\": " + quoteJson(editionText(backup.edition))
        + ",\n  \"time\": " + quoteJson(backup.time) + ",\n  \"values\": {";
    for (std::size_t i = 0; i < backup.values.size(); ++i) {
        const NvramValue &value = backup.values[i];
        // A value can be written as hex bytes, but a key has no such form, so one that is not text
        // fails the whole backup.
        if (!isJsonText(value.key)) {
            error = "the key " + quoteJson(value.key) + " is not UTF-8 text";
            return std::nullopt;
        }
        text += (i == 0 ? "\n    " : ",\n    ") + quoteJson(value.key) + ": " + bytesJson(value.value);
    }
    text += backup.values.empty() ? "}\n}\n" : "\n  }\n}\n";
    return text;
}

std::optional<Backup> parseBackup(std::string_view text, std::string_view fileName, std::string &error)
{
    BackupChecker check(fileName, error);
    JsonError jsonError;
    const std::optional<JsonValue> document = readJson(text, jsonError);
    if (!document)
        return check.fail(jsonError.line, jsonError.column, jsonError.path, jsonError.message);
    const std::string members = "format, router, edition, time and values";
    if (document->type != JsonValue::Type::Object)
        return check.fail(*document, "", "not a backup: a backup is an object with the keys " + members);
    for (std::size_t i = 0; i < document->keys.size(); ++i) {
        const std::string &key = document->keys[i];
        if (key != "format" && key != "router" && key != "edition" && key != "time" && key != "values")
            return check.fail(document->keyPlaces[i].first, document->keyPlaces[i].second, "",
                              "unknown key " + quoteJson(key) + "; a backup has the keys " + members);
    }
    // Must come before the first check.string or member() below: those dereference the member's
    // pointer without testing it.
    for (const char *key : { "format", "router", "edition", "time", "values" }) {
        if (!document->member(key))
            return check.fail(*document, "",
                              std::string("missing key \"") + key + "\"; a backup has the keys " + members);
    }

    const std::string *format = check.string(*document, "format");
    if (!format)
        return std::nullopt;
    if (*format != kFormat)
        return check.fail(*document->member("format"), "format",
                          "not a backup of this program (expected " + quoteJson(kFormat) + ")");

    Backup backup;
    const std::string *router = check.string(*document, "router");
    if (!router)
        return std::nullopt;
    const std::optional<RouterAddress> address = parseRouterAddress(*router);
    if (!address)
        return check.fail(*document->member("router"), "router", "not a router address HOST:PORT");
    backup.router = *address;

    const std::string *edition = check.string(*document, "edition");
    if (!edition)
        return std::nullopt;
    if (*edition != "1.8" && *edition != "1.6")
        return check.fail(*document->member("edition"), "edition", "must be \"1.8\" or \"1.6\"");
    // Only the two known texts get this far, so anything other than "1.6" is "1.8".
    backup.edition = *edition == "1.6" ? Edition::V1_6 : Edition::V1_8;

    const std::string *time = check.string(*document, "time");
    if (!time)
        return std::nullopt;
    if (!isUtcTime(*time))
        return check.fail(*document->member("time"), "time", "must be a UTC time such as \"2026-12-15T11:45:00Z\"");
    backup.time = *time;

    const JsonValue &values = *document->member("values");
    // A backup without values, which backupJson writes as an empty object, is refused here.
    if (values.type != JsonValue::Type::Object || values.keys.empty())
        return check.fail(values, "values", "must be an object holding at least one key and its value");
    for (std::size_t i = 0; i < values.keys.size(); ++i) {
        const std::optional<std::string> value = readValue(check, values.items[i], "values." + values.keys[i]);
        if (!value)
            return std::nullopt;
        backup.values.push_back({ values.keys[i], *value });
    }
    // A rollback types every key it holds at a root shell: only the keys a script sets may come back.
    const std::vector<std::string> &layout = layoutKeys();
    // A second pass over the same keys, so a malformed value is reported before an unknown key.
    // Nothing has been returned yet, so one foreign key rejects the entire backup.
    for (std::size_t i = 0; i < values.keys.size(); ++i) {
        if (std::find(layout.begin(), layout.end(), values.keys[i]) == layout.end())
            return check.fail(values.keyPlaces[i].first, values.keyPlaces[i].second, "values",
                              "unknown key " + quoteJson(values.keys[i])
                                  + "; a backup holds only the layout keys jhl_vlan, wan_ifname .. wan63_ifname and "
                                    "mac_wan .. mac63_wan");
    }
    return backup;
}

std::string backupFileName(const RouterAddress &router, std::string_view time)
{
    std::string stamp;
    for (const char c : time) {
        if (c != '-' && c != ':')
            stamp += c;
    }
    return router.host + "-" + std::to_string(router.port) + "-" + stamp + ".json";
}

// Returns the path written. On failure `error` names the directory and `detail` holds the reason.
std::optional<std::string> writeBackupFile(const std::string &directory, const Backup &backup, std::string &error,
                                           std::string &detail)
{
    const auto failed = [&error, &directory] {
        error = "cannot write a backup in " + directory;
        return std::nullopt;
    };
    // Rendered before any file is made, so a key that cannot be written leaves no file behind.
    const std::optional<std::string> text = backupJson(backup, detail);
    if (!text)
        return failed();
    const std::string name = backupFileName(backup.router, backup.time);
    const std::string stem = name.substr(0, name.size() - std::string_view(".json").size());
    // Two backups of one router in the same second get numbered names; an earlier file is never replaced.
    for (int number = 1; number <= 1000; ++number) {
        // The first try uses the plain name, later ones put the number before the extension:
        // "...Z.json", then "...Z-2.json", up to "...Z-1000.json".
        const std::string path
            = inDirectory(directory, number == 1 ? name : stem + "-" + std::to_string(number) + ".json");
        switch (writeNewFile(path, *text, detail)) {
        case NewFileResult::Written:
            return path;
        case NewFileResult::Failed:
            return failed();
        // Leaves only the switch; the loop goes on with the next number. Any other failure ends
        // the search at once, since another name would not help.
        case NewFileResult::Exists:
            break;
        }
    }
    detail = "every name for " + name + " is taken";
    return failed();
}

bool prepareBackupDirectory(const std::string &directory, std::string &error)
{
    namespace fs = std::filesystem;
    const fs::path path = systemPath(directory);
    std::error_code code;
    // The error_code overloads report through `code` instead of throwing; a path that cannot be
    // examined counts as not being a directory.
    if (!fs::is_directory(path, code)) {
        if (fs::exists(path, code)) {
            error = "cannot write backups in " + directory + ": it is not a directory";
            return false;
        }
        // Creates missing parent directories too.
        fs::create_directories(path, code);
        if (code) {
            error = "cannot create the backup directory " + directory + ": " + code.message();
            return false;
        }
    }
    // Written once here, so that a directory that takes no files stops the run before any router is read.
    const std::string probe = inDirectory(directory, ".portloom-write-test-" + std::to_string(std::random_device()()));
    std::string why;
    switch (writeNewFile(probe, "", why)) {
    case NewFileResult::Written:
        // The result is not looked at: a probe file that cannot be removed does not stop the run.
        fs::remove(systemPath(probe), code);
        return true;
    case NewFileResult::Exists:
        return true;
    case NewFileResult::Failed:
        break;
    }
    error = "cannot write backups in " + directory + ": " + why;
    return false;
}

// False also for a path that is missing or cannot be examined; no exception is thrown for it.
bool isDirectory(const std::string &path)
{
    std::error_code code;
    return std::filesystem::is_directory(systemPath(path), code);
}
