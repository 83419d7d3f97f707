#pragma once

#include <QByteArray>
#include <QList>
#include <optional>

/// Splits one command line into words the way a POSIX shell does for plain commands: blanks separate words;
/// single quotes keep everything up to the next single quote; double quotes keep everything except that a backslash
/// escapes `"`, `\`, `$` and a backquote; outside quotes a backslash keeps the next character. `""` is an empty
/// word. No expansions. Returns nothing when a quote is left open.
std::optional<QList<QByteArray>> splitShellWords(const QByteArray &line);
