#pragma once

#include <string>
#include <string_view>

/// Converts UTF-8 text to the GBK code page (ASCII unchanged). Characters GBK cannot hold, and malformed input,
/// become '?': a malformed sequence is its lead byte and the continuation bytes after it.
std::string utf8ToGbk(std::string_view utf8);
