#pragma once

#include <QByteArray>
#include <QList>
#include <functional>
#include <optional>

/// Runs the command inside `$(...)` and returns what it printed, lines ended by LF.
using CommandSubstitution = std::function<QByteArray(const QByteArray &command)>;

/// Returns the shell's `$?`, the exit status of the last command run.
using LastStatus = std::function<int()>;

/// Where a command sends one of its outputs: `fd` (the digit before ">", 1 without one) to the file `target`, or
/// with `duplicate` ("2>&1") to where the descriptor `target` names goes. `append` for ">>".
struct Redirection
{
    int fd = 1;
    QByteArray target;
    bool append = false;
    bool duplicate = false;
};

/// One plain command: its words after expansion and its redirections in the order written.
struct SimpleCommand
{
    QList<QByteArray> words;
    QList<Redirection> redirections;
};

/// Splits one command line into words the way a POSIX shell does for plain commands: blanks separate words;
/// single quotes keep everything up to the next single quote; double quotes keep everything except that a backslash
/// escapes `"`, `\`, `$` and a backquote; outside quotes a backslash keeps the next character. `""` is an empty
/// word. Three expansions, outside single quotes: `$((EXPR))` becomes the decimal value of the integer expression
/// (where `$?` is replaced first), `$(COMMAND)` what `substitute` returns for COMMAND with its trailing line feeds
/// removed, and `$?` what `lastStatus` returns (0 without one) when it is reached; outside double quotes their
/// results are split at blanks and line feeds. Any other `$` is kept as it is. Outside quotes `>`, `>>` and `>&`
/// start a redirection, whose target is the next word; digits alone right before them name the descriptor.
/// Returns nothing on a syntax error, with `error` set to what the shell prints after "-sh: ".
std::optional<SimpleCommand> parseSimpleCommand(const QByteArray &line, const CommandSubstitution &substitute,
                                                const LastStatus &lastStatus, QByteArray &error);

/// The words of parseSimpleCommand() for `line`, with `$?` as 0.
std::optional<QList<QByteArray>> splitShellWords(const QByteArray &line, const CommandSubstitution &substitute,
                                                 QByteArray &error);

/// Splits a command line into the commands of its list: at each `;` outside quotes, `$(...)` and a backslash's
/// reach. A `;` that ends the line ends its last command; an empty command before a `;` is a syntax error (nothing
/// returned, `error` set to what the shell prints after "-sh: ").
std::optional<QList<QByteArray>> splitCommandList(const QByteArray &line, QByteArray &error);

/// Evaluates an integer expression of `$((...))`: decimal numbers, + - * / % with the usual precedence, unary + and
/// -, parentheses; a name stands for an unset variable, 0. 64-bit, wrapping on overflow. Returns nothing with
/// `error` set on a syntax error or a division by zero.
std::optional<qint64> evaluateArithmetic(const QByteArray &expression, QByteArray &error);
