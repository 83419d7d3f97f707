#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// One value of a JSON document, with the place where it starts. Numbers keep their text; a whole number that fits
/// in 64 bits also has its value.
struct JsonValue
{
    enum class Type { Null, Boolean, Number, String, Array, Object };

    Type type = Type::Null;
    int line = 1; ///< 1-based
    int column = 1; ///< 1-based, counted in characters
    bool boolean = false;
    std::string text; ///< a string's contents (UTF-8) or a number's text as written
    std::optional<std::int64_t> integer; ///< set for a number without fraction or exponent that fits
    std::vector<JsonValue> items; ///< array elements; for an object, the member values in the order written
    /// An object's keys, in the order of `items`; unique (the reader refuses a repeated key).
    std::vector<std::string> keys;
    /// Where each key starts (line, column), in the order of `keys`.
    std::vector<std::pair<int, int>> keyPlaces;

    /// The value of an object's member `key`, or null when there is none.
    const JsonValue *member(std::string_view key) const;
};

/// What went wrong reading a document, and where (1-based line and column, in characters). `path` names the value
/// being read when it went wrong ("" for the top level, "vlan[0]" for the first element of "vlan").
/// Where a file's reader found a fault, and what: "FILE:LINE:COLUMN: PATH: message", PATH (such as "vlan[1].count"
/// or "values.wan_ifname") left out when empty. The one form the settings and backup readers give.
std::string faultText(std::string_view fileName, int line, int column, const std::string &path,
                      const std::string &message);

struct JsonError
{
    int line = 1;
    int column = 1;
    std::string path;
    std::string message;
};

/// Reads a whole JSON document (RFC 8259): one value, surrounded by white space only; a UTF-8 byte order mark at the
/// start is skipped. Refuses repeated keys in an object, malformed UTF-8 and nesting deeper than kMaxJsonDepth.
/// Returns the value, or nothing with `error` filled in.
std::optional<JsonValue> readJson(std::string_view document, JsonError &error);

/// The deepest nesting of arrays and objects readJson accepts.
inline constexpr int kMaxJsonDepth = 64;
