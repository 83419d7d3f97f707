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
/// temporary file does not stay behind. Sets `error` on Failed.
NewFileResult writeNewFile(const std::string &path, std::string_view contents, std::string &error);
