#pragma once

#include "CommandScript.h"
#include "NvramValues.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Why `text` cannot be typed on one line of the router's terminal, or empty when it can. A line feed or carriage
/// return ends the line; NUL cannot be typed; the other control bytes (tab, DEL, ^C, ^U, ...) are editing keys or
/// signals to the terminal and its shell, so they would not arrive as themselves either.
std::string whyNotTypable(std::string_view text);

/// The lines that give the router's live nvram `values` again: "nvram set KEY='VALUE'" per key, in order. Returns
/// nothing, with `error` naming the first key that cannot travel and why, when a key is empty or holds `=`, or a key
/// or value cannot be typed on one line (see whyNotTypable); then nothing may be typed.
std::optional<std::vector<std::string>> setLines(const std::vector<NvramValue> &values, std::string &error);
