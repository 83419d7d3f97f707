/*
 * Works out what the shell's printf and echo print and hands it back as bytes, leaving the writing
 * to the caller. Both use one backslash reader, whose `zeroFirst` flag chooses between the rules
 * of a printf format and those of %b and echo. printf walks its format character by character,
 * each conversion taking the next argument, and repeats the walk while arguments are left. A \c
 * met under the %b rules travels up as false and ends the whole output, keeping what came before
 * it.
 */
#include "Builtins.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool isOctal(char c)
{
    return c >= '0' && c <= '7';
}

// Reads the escape whose backslash is at `i` in `text` into `out` and moves `i` onto its last character. `zeroFirst`:
// octal escapes are written \0NNN, as %b and echo read them, not \NNN as a format does. Returns false on \c.
bool escape(const QByteArray &text, qsizetype &i, bool zeroFirst, QByteArray &out)
{
    // A lone backslash at the end stands for itself. `i` stays on it, so the caller's own step
    // ends its loop.
    if (i + 1 >= text.size()) {
        out += '\\';
        return true;
    }
    const char c = text[++i];
    switch (c) {
    case '\\':
        out += '\\';
        return true;
    case 'a':
        out += '\a';
        return true;
    case 'b':
        out += '\b';
        return true;
    case 'f':
        out += '\f';
        return true;
    case 'n':
        out += '\n';
        return true;
    case 'r':
        out += '\r';
        return true;
    case 't':
        out += '\t';
        return true;
    case 'v':
        out += '\v';
        return true;
    case 'c':
        // In a format \c has no special meaning: it falls through to the end and is printed as
        // backslash and c.
        if (zeroFirst)
            return false;
        break;
    case '"':
    case '\'':
        if (!zeroFirst) {
            out += c;
            return true;
        }
        break;
    default:
        break;
    }
    if (isOctal(c) && (!zeroFirst || c == '0')) {
        // With `zeroFirst` the leading 0 is only a marker and adds nothing: \0101 starts at 0 and
        // goes 1, 8, 65, the letter A.
        int value = zeroFirst ? 0 : c - '0';
        for (int digits = 0; digits < 3 && i + 1 < text.size() && isOctal(text[i + 1]); ++digits)
            value = value * 8 + (text[++i] - '0');
        out += char(value & 0xff);
        return true;
    }
    // An unknown escape keeps its backslash, so \q prints both characters.
    out += '\\';
    out += c;
    return true;
}

// The escapes of %b and echo in `text`; false when \c ended it.
bool withEscapes(const QByteArray &text, QByteArray &out)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '\\')
            out += text[i];
        else if (!escape(text, i, true, out))
            return false;
    }
    return true;
}

// Base 0 lets the prefix choose the base: "0x1F" is 31 and "010" is 8. "12ab" gives 12 and sets
// `error`, unless an earlier complaint is already there, since the first one is kept.
qint64 number(const QByteArray &arg, QByteArray &error)
{
    if (arg.isEmpty())
        return 0;
    // A leading quote gives the value of the character after it.
    if (arg[0] == '\'' || arg[0] == '"')
        return arg.size() > 1 ? static_cast<unsigned char>(arg[1]) : 0;
    const std::string text = arg.toStdString();
    char *end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 0);
    if (*end != '\0' && error.isEmpty())
        error = "printf: " + arg + ": expected numeric value";
    return value;
}

} // namespace

QByteArray printfOutput(const QList<QByteArray> &args, QByteArray &error)
{
    if (args.isEmpty()) {
        error = "printf: usage: printf format [arg ...]";
        return {};
    }
    const QByteArray &format = args.first();
    QByteArray out;
    qsizetype next = 1;
    // Each round is one pass over the format. "%s-%s;" with a, b and c moves `next` from 1 to 3,
    // then to 4, and prints "a-b;c-;", the missing argument being empty.
    for (;;) {
        const qsizetype before = next;
        for (qsizetype i = 0; i < format.size(); ++i) {
            const char c = format[i];
            if (c == '\\') {
                // The result can be ignored: false comes only with `zeroFirst` set.
                escape(format, i, false, out);
                continue;
            }
            if (c != '%' || i + 1 >= format.size()) {
                out += c;
                continue;
            }
            qsizetype j = i + 1;
            if (format[j] == '%') {
                out += '%';
                i = j;
                continue;
            }
            while (j < format.size() && QByteArrayView("-0+ #").contains(format[j]))
                ++j;
            while (j < format.size() && format[j] >= '0' && format[j] <= '9')
                ++j;
            if (j < format.size() && format[j] == '.') {
                ++j;
                while (j < format.size() && format[j] >= '0' && format[j] <= '9')
                    ++j;
            }
            // The format ended before a conversion letter, so the unfinished piece, such as "%5",
            // is printed as it stands and takes no argument.
            if (j >= format.size()) {
                out += format.mid(i);
                break;
            }
            const QByteArray directive = format.mid(i, j - i);
            const char conversion = format[j];
            // Leaves `i` on the conversion letter for the loop to step past. For "%-5d" the
            // directive is "%-5" and the conversion 'd'.
            i = j;
            const QByteArray arg = next < args.size() ? args[next] : QByteArray();
            if (next < args.size())
                ++next;
            char buffer[128];
            switch (conversion) {
            case 's':
            case 'b': {
                QByteArray text;
                const bool goOn = conversion == 's' ? (text = arg, true) : withEscapes(arg, text);
                if (directive == "%") {
                    out += text;
                } else {
                    // Widths and precisions count bytes, as the router's C library does.
                    const std::string fmt = directive.toStdString() + "s";
                    const std::string value = text.toStdString();
                    // The first call only measures, as a width can make the text longer than any
                    // fixed buffer; the extra byte holds the closing NUL, which is not copied to
                    // `out`.
                    const int size = std::snprintf(nullptr, 0, fmt.c_str(), value.c_str());
                    std::string formatted(std::size_t(size) + 1, '\0');
                    std::snprintf(formatted.data(), formatted.size(), fmt.c_str(), value.c_str());
                    out += QByteArray(formatted.data(), size);
                }
                // Checked after the text is added, so what stood before \c is still printed,
                // padded as asked.
                if (!goOn)
                    return out;
                break;
            }
            case 'c':
                if (!arg.isEmpty())
                    out += arg[0];
                break;
            case 'd':
            case 'i':
            case 'u':
            case 'o':
            case 'x':
            case 'X': {
                // number() gives 64 bits, so the length "ll" must go in before the letter: "%-5"
                // and 'd' become "%-5lld".
                const std::string fmt = directive.toStdString() + "ll" + conversion;
                std::snprintf(buffer, sizeof buffer, fmt.c_str(), static_cast<long long>(number(arg, error)));
                out += buffer;
                break;
            }
            default:
                if (error.isEmpty())
                    error = "printf: %" + QByteArray(1, conversion) + ": invalid directive";
                return out;
            }
        }
        // The format is used again only while it takes arguments and some are left.
        if (next == before || next >= args.size())
            break;
    }
    return out;
}

QByteArray echoOutput(QList<QByteArray> args, bool backslashes)
{
    // Only a first word of exactly "-n" counts; a later one is printed like any other word.
    const bool newline = args.isEmpty() || args.first() != "-n";
    if (!newline)
        args.removeFirst();
    if (!backslashes)
        return args.join(' ') + (newline ? "\n" : "");
    QByteArray out;
    for (qsizetype k = 0; k < args.size(); ++k) {
        if (k > 0)
            out += ' ';
        // Returning here also skips the remaining words and the line feed.
        if (!withEscapes(args[k], out))
            return out;
    }
    return newline ? out + '\n' : out;
}
