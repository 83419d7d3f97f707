#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

/// Text where it crosses into the system and back. Inside the program all text is UTF-8; on Windows the system's
/// narrow calls speak the ANSI code page (936 on a Chinese system), so these go through its Unicode calls instead
/// and convert there. On POSIX systems the bytes pass unchanged.
namespace SystemText {

/// The program's arguments after its own name, as UTF-8. `argc` and `argv` are main's; on Windows they are in the
/// ANSI code page and only the count is used: the arguments come from the Unicode command line.
std::vector<std::string> arguments(int argc, char *argv[]);

/// The value of the environment variable `name` (ASCII), as UTF-8; nothing when it is not set.
std::optional<std::string> environment(const char *name);

/// Opens the file named by the UTF-8 path `path` with std::fopen's `mode`. Null with errno set when it cannot.
std::FILE *openFile(const std::string &path, const char *mode);

/// Writes UTF-8 text to a standard stream (stdout or stderr) and flushes it: a console shows the characters
/// themselves, a file or pipe gets the bytes unchanged. False when the write failed.
bool write(std::FILE *stream, const std::string &text);

} // namespace SystemText
