#pragma once

#include <cstddef>
#include <string_view>

/// The length of the well-formed UTF-8 sequence at the start of `text` (not empty) and its code point, or 0 when the
/// bytes there are not one: a stray or missing continuation byte, an overlong form, a surrogate, a value past
/// U+10FFFF.
std::size_t utf8Sequence(std::string_view text, char32_t &codePoint);
