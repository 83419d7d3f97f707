#pragma once

#include <optional>
#include <string>
#include <string_view>

/// Where the password comes from, in this order: `passwordFile` when not empty (its first line), else the environment
/// variable PORTLOOM_PASSWORD, else a prompt without echo when standard input is a terminal. Never the command line.
/// Returns nothing with `error` set (never holding the password) when none of them gives one, or when the password
/// holds a line break or another control character.
std::optional<std::string> obtainPassword(const std::string &passwordFile, std::string &error);

/// The first line of `text` without its line end (LF, CR LF or none).
std::string firstLine(std::string_view text);
