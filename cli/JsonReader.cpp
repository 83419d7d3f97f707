/*
 * Parses one JSON document strictly into a tree of JsonValue and, at the first fault, stops with a
 * line, a column, a path and a message. readJson() runs a Reader over the text: readValue() looks
 * at the first byte and hands over to the reader for that kind, and objects and arrays call it
 * again for what they hold. All of them share one position in the text, which moves forward and
 * never back. Values carry the place they started at, so a caller can report its own objections
 * through faultText() in the same form.
 */
#include "JsonReader.h"

#include "JsonWriter.h"
#include "Utf8.h"

#include <charconv>
#include <set>
#include <tuple>

namespace {

// Used for one document and then dropped. A read method that returns false has already filled
// m_error, so its callers just pass the false on and must not call fail() again, which would
// overwrite the place and the message.
class Reader
{
public:
    Reader(std::string_view text, JsonError &error)
        : m_text(text)
        , m_error(error)
    {
    }

    std::optional<JsonValue> document()
    {
        if (m_text.substr(0, 3) == "\xEF\xBB\xBF")
            m_pos = 3;
        skipSpace();
        if (atEnd())
            return fail("the file holds no JSON value");
        // The root has the empty path and depth 0. Objects and arrays put m_path back to their own
        // path before looking for what follows, so a fault after the root value carries no path.
        JsonValue value;
        if (!readValue(value, "", 0))
            return std::nullopt;
        skipSpace();
        if (!atEnd())
            return fail("unexpected " + describeHere() + " after the end of the JSON value");
        return value;
    }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    // Does not check for the end: atEnd() has to be false before this or advance() is called.
    char peek() const { return m_text[m_pos]; }

    // Moves past one byte, keeping the line and column (in characters: UTF-8 continuation bytes do not count).
    void advance()
    {
        // Only '\n' starts a new line, so "\r\n" counts as one line end and the '\r' takes up a
        // column. For a two-byte character the lead byte moves the column by one and the second
        // byte leaves it.
        const char c = m_text[m_pos++];
        if (c == '\n') {
            ++m_line;
            m_column = 1;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++m_column;
        }
    }

    void skipSpace()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            advance();
    }

    // Returns nullopt so that document() can return the call itself; the bool methods call it and
    // then return false.
    std::nullopt_t fail(std::string message) { return failAt(m_line, m_column, std::move(message)); }

    std::nullopt_t failAt(int line, int column, std::string message)
    {
        m_error.line = line;
        m_error.column = column;
        m_error.path = m_path;
        m_error.message = std::move(message);
        return std::nullopt;
    }

    // Bytes outside printable ASCII are given in hex, so a message stays printable whatever the
    // file holds: 0x07 becomes "byte 0x07".
    std::string describeHere() const
    {
        if (atEnd())
            return "end of file";
        const unsigned char c = static_cast<unsigned char>(peek());
        if (c >= 0x20 && c < 0x7F)
            return std::string("'") + static_cast<char>(c) + "'";
        static constexpr char kHex[] = "0123456789ABCDEF";
        return std::string("byte 0x") + kHex[c >> 4] + kHex[c & 0xF];
    }

    // `depth` is the number of objects and arrays around this value. The limit is checked before
    // descending, which bounds the recursion and so the stack a hostile or broken file can use:
    // kMaxJsonDepth levels are read, and one more bracket fails at that bracket.
    bool readValue(JsonValue &value, const std::string &path, int depth)
    {
        m_path = path;
        value.line = m_line;
        value.column = m_column;
        if (atEnd()) {
            fail("unexpected end of file; expected a value");
            return false;
        }
        const char c = peek();
        if (c == '{' || c == '[') {
            if (depth >= kMaxJsonDepth) {
                fail("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
                return false;
            }
            return c == '{' ? readObject(value, path, depth + 1) : readArray(value, path, depth + 1);
        }
        if (c == '"') {
            value.type = JsonValue::Type::String;
            return readString(value.text);
        }
        if (c == '-' || (c >= '0' && c <= '9'))
            return readNumber(value);
        for (const auto &[word, type, truth] :
             { std::tuple { std::string_view("true"), JsonValue::Type::Boolean, true },
               std::tuple { std::string_view("false"), JsonValue::Type::Boolean, false },
               std::tuple { std::string_view("null"), JsonValue::Type::Null, false } }) {
            // A match is consumed before the byte after it is checked. With "truex" the loop is
            // left at the 'x', so the message below names 'x' at column 5; with "trux" nothing
            // matches and it names the 't' at column 1.
            if (m_text.substr(m_pos, word.size()) == word) {
                for (std::size_t i = 0; i < word.size(); ++i)
                    advance();
                value.type = type;
                value.boolean = truth;
                if (!atEnd() && isWordChar(peek()))
                    break;
                return true;
            }
        }
        fail("unexpected " + describeHere()
             + "; expected a value (object, array, string, number, true, false or null)");
        return false;
    }

    // "vlan[0].count" for a plain key; any other key in quotes and brackets, so the path stays one printable line.
    static std::string memberPath(const std::string &path, const std::string &key)
    {
        // A key that is empty or starts with a digit is quoted too, so the member "0" of `a` reads
        // a["0"] and cannot be taken for the array element a[0].
        bool plain = !key.empty() && !(key[0] >= '0' && key[0] <= '9');
        for (const char c : key)
            plain = plain && (isWordChar(c) || c == '_');
        if (!plain)
            return path + "[" + quoteJson(key) + "]";
        return path.empty() ? key : path + "." + key;
    }

    static bool isWordChar(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }

    bool readObject(JsonValue &value, const std::string &path, int depth)
    {
        value.type = JsonValue::Type::Object;
        advance(); // '{'
        skipSpace();
        if (!atEnd() && peek() == '}') {
            advance();
            return true;
        }
        std::set<std::string, std::less<>> keys;
        while (true) {
            m_path = path;
            if (atEnd() || peek() != '"') {
                fail("unexpected " + describeHere() + "; expected a key in double quotes");
                return false;
            }
            // Kept because a repeated key is noticed only after it has been read, when the
            // position is already past it.
            const int keyLine = m_line;
            const int keyColumn = m_column;
            std::string key;
            if (!readString(key))
                return false;
            if (!keys.insert(key).second) {
                failAt(keyLine, keyColumn, "the key " + quoteJson(key) + " appears twice");
                return false;
            }
            skipSpace();
            if (atEnd() || peek() != ':') {
                fail("unexpected " + describeHere() + "; expected ':' after the key");
                return false;
            }
            advance();
            skipSpace();
            JsonValue member;
            if (!readValue(member, memberPath(path, key), depth))
                return false;
            // keys, items and keyPlaces grow together: index i means the same member in all three,
            // and member() relies on that.
            value.keys.push_back(std::move(key));
            value.items.push_back(std::move(member));
            value.keyPlaces.emplace_back(keyLine, keyColumn);
            // Reading the member left m_path at the member or deeper; a missing ',' or '}' is a
            // fault of this object.
            m_path = path;
            // After a ',' the loop demands another key, so a trailing comma as in {"a": 1,} fails
            // at the '}'.
            if (const std::optional<bool> more = separator('}', "a member"))
                return *more;
        }
    }

    bool readArray(JsonValue &value, const std::string &path, int depth)
    {
        value.type = JsonValue::Type::Array;
        advance(); // '['
        skipSpace();
        if (!atEnd() && peek() == ']') {
            advance();
            return true;
        }
        while (true) {
            JsonValue item;
            // The number of items read so far is the index of the one to come: with two read, the
            // path ends in "[2]". After a ',' a value must follow, so "[1,]" fails at the ']'.
            if (!readValue(item, path + "[" + std::to_string(value.items.size()) + "]", depth))
                return false;
            value.items.push_back(std::move(item));
            m_path = path;
            if (const std::optional<bool> more = separator(']', "an element"))
                return *more;
        }
    }

    // What follows a member or an element: nothing when a ',' says another one comes, true when `close` ends the
    // object or array, false (with the error set) for anything else.
    std::optional<bool> separator(char close, const char *after)
    {
        skipSpace();
        if (!atEnd() && peek() == ',') {
            advance();
            skipSpace();
            return std::nullopt;
        }
        if (!atEnd() && peek() == close) {
            advance();
            return true;
        }
        fail("unexpected " + describeHere() + "; expected ',' or '" + close + "' after " + after);
        return false;
    }

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Reads exactly four digits, most significant first: "00e9" gives 0, 0, 14 and then 14 * 16 +
    // 9 = 233. A fault is placed at the first byte that is no hex digit.
    bool readHex4(unsigned &unit)
    {
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            if (atEnd() || hexValue(peek()) < 0) {
                fail("a \\u escape needs four hex digits");
                return false;
            }
            unit = unit * 16 + static_cast<unsigned>(hexValue(peek()));
            advance();
        }
        return true;
    }

    // Expects a code point of at most 0x10FFFF that is no surrogate, which readString() makes sure
    // of. The lead byte carries the top bits and each further byte six more: 0x20AC becomes E2 82
    // AC.
    static void appendUtf8(std::string &out, unsigned cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // One UTF-8 sequence starting at the current byte, checked for shortest form and the surrogate gap.
    bool copyUtf8(std::string &out)
    {
        char32_t codePoint = 0;
        const std::size_t length = utf8Sequence(m_text.substr(m_pos), codePoint);
        if (length == 0) {
            fail("malformed UTF-8 (" + describeHere() + ")");
            return false;
        }
        // Copied before advancing, since m_pos is where the sequence starts.
        out.append(m_text.substr(m_pos, length));
        for (std::size_t i = 0; i < length; ++i)
            advance();
        return true;
    }

    // Appends the decoded text to `out`, starting at the opening quote and ending just past the
    // closing one. On failure `out` may hold the part read so far.
    bool readString(std::string &out)
    {
        const int line = m_line;
        const int column = m_column;
        advance(); // opening quote
        while (true) {
            // Checked before the control characters, so a forgotten quote is reported at the place
            // where the string opened and not as a stray '\n'.
            if (atEnd() || peek() == '\n') {
                failAt(line, column, "a string is not closed on its line");
                return false;
            }
            const char c = peek();
            if (c == '"') {
                advance();
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                fail("a control character inside a string must be escaped");
                return false;
            }
            // Bytes of 0x80 and above are handled before the advance() below, because copyUtf8()
            // needs the position at the lead byte and moves past the sequence itself.
            if (static_cast<unsigned char>(c) >= 0x80) {
                if (!copyUtf8(out))
                    return false;
                continue;
            }
            advance();
            if (c != '\\') {
                out += c;
                continue;
            }
            if (atEnd()) {
                failAt(line, column, "a string is not closed on its line");
                return false;
            }
            const char e = peek();
            static constexpr std::string_view kEscapes = "\"\\/bfnrt";
            static constexpr std::string_view kMeanings = "\"\\/\b\f\n\r\t";
            // The two tables are matched by position: 'n' is at index 5 in the first, and index 5
            // of the second is the line feed. An escape added to one needs its meaning at the same
            // index in the other.
            if (const std::size_t i = kEscapes.find(e); i != std::string_view::npos) {
                advance();
                out += kMeanings[i];
                continue;
            }
            if (e != 'u') {
                if (e > ' ' && e < 0x7F)
                    fail("unknown escape \\" + std::string(1, e) + " in a string");
                else
                    fail("unknown escape in a string: a backslash followed by " + describeHere());
                return false;
            }
            advance();
            unsigned unit = 0;
            if (!readHex4(unit))
                return false;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                unsigned low = 0;
                // At the end of the text substr() gives an empty view, so a string cut off here
                // fails with this message too.
                if (m_text.substr(m_pos, 2) != "\\u") {
                    fail("a \\u escape of a high surrogate must be followed by a low one");
                    return false;
                }
                advance();
                advance();
                if (!readHex4(low))
                    return false;
                if (low < 0xDC00 || low > 0xDFFF) {
                    fail("a \\u escape of a high surrogate must be followed by a low one");
                    return false;
                }
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                fail("a \\u escape of a low surrogate without a high one");
                return false;
            }
            appendUtf8(out, unit);
        }
    }

    // Checks the JSON grammar by hand, since from_chars alone would accept "01". The text is kept
    // as written for every number; `integer` is an extra for those that are whole and fit.
    bool readNumber(JsonValue &value)
    {
        value.type = JsonValue::Type::Number;
        const std::size_t start = m_pos;
        const auto digits = [this] {
            std::size_t n = 0;
            while (!atEnd() && peek() >= '0' && peek() <= '9') {
                advance();
                ++n;
            }
            return n;
        };
        if (peek() == '-')
            advance();
        if (atEnd() || !(peek() >= '0' && peek() <= '9')) {
            fail("malformed number: a digit must follow '-'");
            return false;
        }
        // A zero must be the whole integer part: "0", "-0" and "0.5" pass, "01" does not.
        if (peek() == '0') {
            advance();
            if (!atEnd() && peek() >= '0' && peek() <= '9') {
                fail("malformed number: no leading zeros");
                return false;
            }
        } else {
            digits();
        }
        // Decided by the spelling and not by the value: "1.0" and "1e3" are not whole and get no
        // integer.
        bool whole = true;
        if (!atEnd() && peek() == '.') {
            whole = false;
            advance();
            if (digits() == 0) {
                fail("malformed number: a digit must follow '.'");
                return false;
            }
        }
        if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
            whole = false;
            advance();
            if (!atEnd() && (peek() == '+' || peek() == '-'))
                advance();
            if (digits() == 0) {
                fail("malformed number: a digit must follow the exponent mark");
                return false;
            }
        }
        // Without this "12ab" would end as the number 12 and be reported as a missing separator;
        // now the fault is the malformed number, at the 'a'.
        if (!atEnd() && isWordChar(peek())) {
            fail("malformed number: unexpected " + describeHere());
            return false;
        }
        value.text = std::string(m_text.substr(start, m_pos - start));
        if (whole) {
            std::int64_t n = 0;
            const auto [end, ec] = std::from_chars(value.text.data(), value.text.data() + value.text.size(), n);
            // A whole number beyond 64 bits, such as 9223372036854775808, is no error here:
            // `integer` is not assigned and the digits remain in `text`.
            if (ec == std::errc() && end == value.text.data() + value.text.size())
                value.integer = n;
        }
        return true;
    }

    std::string_view m_text;
    JsonError &m_error;
    std::size_t m_pos = 0;
    int m_line = 1;
    int m_column = 1;
    std::string m_path;
};

} // namespace

// Returns null when the key is absent, and also for a parsed value that is no object, as its
// `keys` is empty. The pointer leads into `items`, so it holds only as long as this value lives
// and its items are not changed.
const JsonValue *JsonValue::member(std::string_view key) const
{
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key)
            return &items[i];
    }
    return nullptr;
}

// `error` is written only on failure. The tree holds its own copies of keys and texts, so
// `document` need not outlive the call.
std::optional<JsonValue> readJson(std::string_view document, JsonError &error)
{
    return Reader(document, error).document();
}

// With a path this gives "a.json:3:7: values.x: message"; with an empty one the path and its colon
// are left out.
std::string faultText(std::string_view fileName, int line, int column, const std::string &path,
                      const std::string &message)
{
    return std::string(fileName) + ":" + std::to_string(line) + ":" + std::to_string(column) + ": "
        + (path.empty() ? "" : path + ": ") + message;
}
