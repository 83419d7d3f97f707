#pragma once

#include <string>
#include <string_view>

/// Looks at the bytes of a text file as read, before anything parses them. Strips a leading UTF-8 byte-order mark
/// from `text` (Windows editors write one); refuses UTF-16 (what Windows PowerShell 5.1's > writes, with or
/// without its mark) and any NUL byte, which no UTF-8 text holds. Returns empty when the text may be parsed, else
/// what the file holds and how to save it as UTF-8, to follow the file's name and a colon.
std::string checkTextFile(std::string_view &text);
