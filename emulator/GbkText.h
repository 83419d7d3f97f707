#pragma once

#include <optional>
#include <string>
#include <string_view>

/// The bytes of UTF-8 `utf8` in GBK, the Chinese code page a router keeps its password in (ASCII unchanged). Nothing
/// when `utf8` is not well-formed UTF-8 or holds a character GBK has no bytes for.
///
/// The emulator's own conversion, written apart from the client's: a fault in the client's shows as a failed login.
std::optional<std::string> gbkFromUtf8(std::string_view utf8);
