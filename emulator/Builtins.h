#pragma once

#include <QByteArray>
#include <QList>

/// What the shell's printf prints for `args`, the format first, as POSIX describes it: the format's backslash
/// escapes (\\ \" \a \b \f \n \r \t \v and \NNN in octal); %% and the conversions %s, %b (an argument with the
/// escapes of echo, \c ending the output), %c, %d, %i, %u, %o, %x and %X, each with flags "-0+ #", a width and a
/// precision; a missing argument is empty or zero, and the format is used again while arguments remain. A number
/// that is not one is read as far as it goes and named in `error` (what the shell prints after "-sh: ").
QByteArray printfOutput(const QList<QByteArray> &args, QByteArray &error);

/// What echo prints for `args`: the words joined by blanks and a line feed, none after a first word "-n". With
/// `backslashes`, as the echo of shells like dash: the escapes of %b in each word, \c ending the output.
QByteArray echoOutput(QList<QByteArray> args, bool backslashes);
