#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

/// The start of a file as read by readTextFile().
struct TextFile
{
    std::string text; ///< at most the limit's bytes
    bool truncated = false; ///< the file holds more than that
    /// Empty when `text` may be parsed (a leading UTF-8 byte-order mark already removed); otherwise what the file
    /// holds instead of UTF-8 text and how to save it as UTF-8, to follow the file's name and a colon.
    std::string refusal;
};

/// Reads the file at `path` (a UTF-8 name), at most `limit` bytes of it and one more to tell whether it goes on;
/// whatever lies beyond is never read. Nothing, with the system's words for why in `error`, when it cannot be opened or
/// read.
std::optional<TextFile> readTextFile(const std::string &path, std::size_t limit, std::string &error);

/// Reads the file at `path` for a parser: its whole text, at most `limit` bytes. Nothing, with `error` one line naming
/// the file, when it cannot be read, holds more ("PATH: larger than N KiB; " then `whatItHolds`, which says what such a
/// file holds instead) or is not UTF-8 text.
std::optional<std::string> readParsedFile(const std::string &path, std::size_t limit, std::string_view whatItHolds,
                                          std::string &error);
