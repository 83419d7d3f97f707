#pragma once

#include <string>
#include <string_view>

/// How writeNewFile ended.
enum class NewFileResult {
    Written, ///< the file is there, whole, and on the disk
    Exists, ///< a file of that name was there already and is untouched; nothing was written
    Failed, ///< nothing was written (see the error)
};

/// Creates the file `path` (UTF-8) holding `contents`, whole or not at all: writes a temporary file in the same
/// directory, flushes it to the disk, then gives it the name `path`, never replacing a file of that name. The
/// temporary file does not stay behind; where the system and the file system allow (Linux), it has no name until it
/// gets `path`, so not even a program killed while it writes leaves one. Sets `error` to the system's words for why on
/// Failed (the caller names the file).
NewFileResult writeNewFile(const std::string &path, std::string_view contents, std::string &error);
