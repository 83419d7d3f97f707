#pragma once

#include <string>
#include <string_view>

/// `text` as a JSON string literal, quotes included: control characters (C0, DEL, C1) are escaped, bytes that are not
/// well-formed UTF-8 become U+FFFD, all other text stays as it is.
std::string quoteJson(std::string_view text);

/// True when `bytes` are well-formed UTF-8 throughout, so that quoteJson keeps them exactly.
bool isJsonText(std::string_view bytes);

/// `bytes` as a JSON value that gives back exactly these bytes: a JSON string when they are well-formed UTF-8
/// (control characters escaped), otherwise {"hex": "..."} with every byte as two lower-case hex digits. The one
/// form in which the terminal program shows a router's value, in text and in JSON alike.
std::string bytesJson(std::string_view bytes);
