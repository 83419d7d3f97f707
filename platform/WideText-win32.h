#pragma once

#include <string>
#include <string_view>

// Between the program's UTF-8 and the UTF-16 of Windows' Unicode calls; for the Windows sources of this folder.
// A malformed sequence becomes U+FFFD on either side.

std::wstring widen(std::string_view utf8);

std::string narrow(std::wstring_view utf16);
