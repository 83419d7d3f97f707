#pragma once

#include <string>
#include <string_view>

/// `text` as a JSON string literal, quotes included: control characters (C0, DEL, C1) are escaped, bytes that are not
/// well-formed UTF-8 become U+FFFD, all other text stays as it is.
std::string quoteJson(std::string_view text);
