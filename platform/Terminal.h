#pragma once

#include <optional>
#include <string>

/// The controlling terminal, for the few things the program asks of it. One implementation per system, chosen by
/// the build; nothing else in the program knows which system it runs on.
namespace Terminal {

/// True when standard input is a terminal (on Windows a console: a character device such as NUL is none).
bool stdinIsTerminal();

/// True when standard error is a terminal that acts on escape sequences, so CR and ESC [K redraw a line in place. On
/// Windows this turns the console's processing of them on, and puts its mode back when the program exits.
bool stderrTakesEscapes();

/// The width of the terminal standard error writes to, in columns; nothing when it is no terminal or does not say.
std::optional<int> stderrColumns();

/// Makes standard output pass bytes through unchanged (no line-end translation), for text that must arrive exactly.
void binaryStandardOutput();

/// Sends standard output and error of a window program to the console it was started from, so `--version` typed
/// in a console prints there. Windows gives a window program no console; this attaches to the parent's, for each
/// stream not already sent to a file or pipe, and does nothing when there is no such console. Elsewhere a no-op.
void useParentConsole();

/// Shows `prompt` on the terminal and reads one line with echo off, restoring the terminal afterwards (also when the
/// program is interrupted meanwhile). Returns the line without its end, or nothing when there is no terminal or the
/// input ended first.
std::optional<std::string> readSecret(const std::string &prompt);

} // namespace Terminal
