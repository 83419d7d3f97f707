/*
 * Turns a shell command line into words and redirections in one left-to-right scan.
 * splitCommandList() cuts the line at its ";", and parseSimpleCommand() reads one such piece,
 * collecting the result in a Words. At "$(", "$((" or "$?" it calls expand(), which finds the
 * closing parenthesis and either evaluates the text with Arithmetic or passes it to the caller's
 * `substitute`. The scanning loops share a convention: a step leaves the index on the last
 * character it used, and the loop's ++i moves past it. An error returns nullopt with the message
 * in `error`; nothing is kept between calls.
 */
#include "ShellWords.h"

#include <algorithm>
#include <limits>

namespace {

const QByteArray kArithmeticSyntax = "arithmetic syntax error";
// Limit on nested unary() calls. 255 signs or "(" before a number still pass, since the number
// itself takes the 256th call; one more is a syntax error.
constexpr int kMaxArithmeticDepth = 256;

// A recursive-descent evaluator; every operation wraps in two's complement as the shell's C arithmetic does on the
// router, without the undefined behaviour of signed overflow here.
class Arithmetic
{
public:
    explicit Arithmetic(const QByteArray &text)
        : m_text(text)
    {
    }

    // One object serves one evaluation, since m_pos and m_error are not reset. The test for
    // leftover text is what rejects "1 2": sum() stops after the 1 without an error of its own.
    std::optional<qint64> evaluate(QByteArray &error)
    {
        const qint64 value = sum();
        skipBlanks();
        if (m_error.isEmpty() && m_pos != m_text.size())
            m_error = kArithmeticSyntax;
        if (!m_error.isEmpty()) {
            error = m_error;
            return std::nullopt;
        }
        return value;
    }

private:
    // Operands become quint64 before + - * because unsigned overflow is defined to wrap; this
    // brings the result back to the signed range, so 9223372036854775807 + 1 gives
    // -9223372036854775808.
    static qint64 wrap(quint64 value) { return qint64(value); }

    // Lowest precedence level: its operands are whole products, so "2+3*4" adds 2 and 12. The loop
    // folds from the left, so "10-3-2" is 7-2, and it stops once an error is set.
    qint64 sum()
    {
        qint64 value = product();
        while (m_error.isEmpty()) {
            if (take('+'))
                value = wrap(quint64(value) + quint64(product()));
            else if (take('-'))
                value = wrap(quint64(value) - quint64(product()));
            else
                break;
        }
        return value;
    }

    qint64 product()
    {
        qint64 value = unary();
        while (m_error.isEmpty()) {
            char op = 0;
            for (const char candidate : { '*', '/', '%' }) {
                if (take(candidate)) {
                    op = candidate;
                    break;
                }
            }
            if (!op)
                break;
            const qint64 right = unary();
            if (op == '*') {
                value = wrap(quint64(value) * quint64(right));
            } else if (right == 0) {
                // unary() also returns 0 when it fails, so a message already set is kept instead
                // of being replaced by this one.
                if (m_error.isEmpty())
                    m_error = "divide by zero";
                return 0;
            } else if (right == -1) {
                // The one quotient that overflows; the router's CPU wraps it.
                value = op == '/' ? wrap(0 - quint64(value)) : 0;
            } else {
                value = op == '/' ? value / right : value % right;
            }
        }
        return value;
    }

    qint64 unary()
    {
        // Every "(", "+" or "-" before an operand nests one call deeper; a line made of them must not run the stack
        // out.
        if (m_depth >= kMaxArithmeticDepth) {
            if (m_error.isEmpty())
                m_error = kArithmeticSyntax;
            return 0;
        }
        ++m_depth;
        const qint64 value = operand();
        --m_depth;
        return value;
    }

    // Signs apply to the next unary() only and so bind tighter than the binary operators: "-2*3"
    // is (-2)*3. Parentheses start again at sum(), the lowest level.
    qint64 operand()
    {
        if (take('+'))
            return unary();
        if (take('-'))
            return wrap(0 - quint64(unary()));
        if (take('(')) {
            const qint64 value = sum();
            if (!take(')') && m_error.isEmpty())
                m_error = kArithmeticSyntax;
            return value;
        }
        skipBlanks();
        if (m_pos < m_text.size() && isDigit(m_text[m_pos]))
            return number();
        if (m_pos < m_text.size() && isNameStart(m_text[m_pos])) {
            while (m_pos < m_text.size() && (isNameStart(m_text[m_pos]) || isDigit(m_text[m_pos])))
                ++m_pos;
            return 0;
        }
        if (m_error.isEmpty())
            m_error = kArithmeticSyntax;
        return 0;
    }

    // Decimal, octal after a leading 0, hexadecimal after 0x, as C and the shell read them.
    qint64 number()
    {
        int base = 10;
        if (m_text[m_pos] == '0') {
            base = 8;
            ++m_pos;
            if (m_pos < m_text.size() && (m_text[m_pos] == 'x' || m_text[m_pos] == 'X')) {
                base = 16;
                ++m_pos;
            }
        }
        quint64 value = 0;
        for (; m_pos < m_text.size(); ++m_pos) {
            const char c = m_text[m_pos];
            int digit = 0;
            if (isDigit(c))
                digit = c - '0';
            else if (c >= 'a' && c <= 'z')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'Z')
                digit = c - 'A' + 10;
            else
                break;
            // Letters are first read as digits up to 35 and then refused here, so "12ab" and "08"
            // are syntax errors instead of a number followed by stray text.
            if (digit >= base) {
                m_error = kArithmeticSyntax;
                return 0;
            }
            // Unsigned, so that too many digits wrap modulo 2^64: 18446744073709551615 is read as
            // -1.
            value = value * quint64(base) + quint64(digit);
        }
        return wrap(value);
    }

    // Skips blanks before looking, so operators may stand apart from their operands. On false only
    // blanks have been consumed, which lets callers try one operator after another.
    bool take(char c)
    {
        skipBlanks();
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    void skipBlanks()
    {
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\n'))
            ++m_pos;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

    // A reference, not a copy, so the text must outlive the object. evaluateArithmetic() keeps to
    // this by using a temporary Arithmetic within one statement.
    const QByteArray &m_text;
    qsizetype m_pos = 0;
    int m_depth = 0;
    // The first error stays and stops the loops in sum() and product(). Values returned after it
    // mean nothing, and evaluate() discards them.
    QByteArray m_error;
};

// The words being built. A word can be empty ("" or ''), so whether one has started is tracked apart from its text.
struct Words
{
    QList<QByteArray> list;
    QList<Redirection> redirections;
    std::optional<Redirection> pending; // a redirection whose target is the next word
    QByteArray word;
    bool inWord = false;

    void append(char c)
    {
        word.append(c);
        inWord = true;
    }
    void append(const QByteArray &text)
    {
        word.append(text);
        inWord = true;
    }
    // Closes the current word, giving it to the pending redirection if there is one and otherwise
    // to the list. When no word has started, `pending` stays set, so the blank in "> file" does
    // not use up the target.
    void end()
    {
        if (inWord && pending) {
            pending->target = word;
            redirections.append(*pending);
            pending.reset();
        } else if (inWord) {
            list.append(word);
        }
        word.clear();
        inWord = false;
    }
    // An unquoted expansion's result is split into fields; an empty one adds no word.
    void appendFields(const QByteArray &text)
    {
        // The first field joins the word already begun, and the last stays open for what follows:
        // with the output "a b", x$(...)y becomes the words "xa" and "by".
        for (const char c : text) {
            if (c == ' ' || c == '\t' || c == '\n')
                end();
            else
                append(c);
        }
    }
};

// The position of the ")" that closes a "$(" whose text starts at `from`, skipping quoted text; -1 when none does.
qsizetype closingParenthesis(const QByteArray &line, qsizetype from)
{
    // Counts the "(" the caller has already passed. For a "$((" the second "(" raises it to 2, so
    // the scan ends on the last ")" of the pair.
    int depth = 1;
    for (qsizetype i = from; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\') {
            ++i;
        } else if (c == '\'') {
            i = line.indexOf('\'', i + 1);
            if (i < 0)
                return -1;
        } else if (c == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\')
                    ++i;
            }
            if (i >= line.size())
                return -1;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return i;
        }
    }
    return -1;
}

// The position of the "))" that closes a "$((" whose expression starts at `from`; -1 when none does.
qsizetype closingArithmetic(const QByteArray &line, qsizetype from)
{
    int depth = 0;
    for (qsizetype i = from; i < line.size(); ++i) {
        if (line[i] == '(') {
            ++depth;
        } else if (line[i] == ')') {
            // At depth 0 a ")" has no partner in the expression, so it must be the first of the
            // closing "))". In "$(((1+2)*3))" the ")" after the 2 only brings depth from 1 back to
            // 0.
            if (depth == 0)
                return i + 1 < line.size() && line[i + 1] == ')' ? i : -1;
            --depth;
        }
    }
    return -1;
}

// Expands the "$((...))" or "$(...)" that starts at `i` (on the "$"). Returns its text and moves `i` onto its last
// character, or returns nothing with `error` set.
std::optional<QByteArray> expand(const QByteArray &line, qsizetype &i, const CommandSubstitution &substitute,
                                 const LastStatus &lastStatus, QByteArray &error)
{
    const QByteArray status = QByteArray::number(lastStatus ? lastStatus() : 0);
    if (line.mid(i, 2) == "$?") {
        ++i;
        return status;
    }
    // Tested before the plain "$(" below, because both start with the same two characters and the
    // expression would otherwise be run as a command.
    if (line.mid(i, 3) == "$((") {
        const qsizetype end = closingArithmetic(line, i + 3);
        if (end < 0) {
            error = "syntax error: missing '))'";
            return std::nullopt;
        }
        // Parameters are expanded in the expression before it is evaluated.
        const auto value = evaluateArithmetic(line.mid(i + 3, end - i - 3).replace("$?", status), error);
        if (!value)
            return std::nullopt;
        // `end` is on the first of the two closing parentheses. For "$((1+2))" with i at 0 it is
        // 6, the expression is the three characters from 3, and i becomes 7.
        i = end + 1;
        return QByteArray::number(*value);
    }
    const qsizetype end = closingParenthesis(line, i + 2);
    if (end < 0) {
        error = "syntax error: unexpected end of file (expecting \")\")";
        return std::nullopt;
    }
    // The command runs here, during parsing. Substitutions therefore run in the order written, and
    // those ahead of a later syntax error have already run when parsing fails.
    QByteArray output = substitute ? substitute(line.mid(i + 2, end - i - 2)) : QByteArray();
    // Only line feeds at the end go. One between two lines stays, and outside double quotes it
    // then separates fields.
    while (output.endsWith('\n'))
        output.chop(1);
    i = end;
    return output;
}

// Matches "$((" as well as "$(". splitCommandList() needs only this narrower test, because a "$?"
// cannot hide a ";".
bool startsExpansion(const QByteArray &line, qsizetype i)
{
    return line[i] == '$' && i + 1 < line.size() && line[i + 1] == '(';
}

bool startsExpansionOrStatus(const QByteArray &line, qsizetype i)
{
    return startsExpansion(line, i) || (line[i] == '$' && i + 1 < line.size() && line[i + 1] == '?');
}

} // namespace

// Quotes are passed over but not removed, and the pieces keep their blanks, because
// parseSimpleCommand() reads the same text again. On success there is at least one element: a
// blank line gives one blank command.
std::optional<QList<QByteArray>> splitCommandList(const QByteArray &line, QByteArray &error)
{
    QList<QByteArray> commands;
    qsizetype start = 0;
    const auto isBlank = [](const QByteArray &text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
    };
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        qsizetype skipTo = i;
        if (c == '\\') {
            skipTo = i + 1;
        } else if (c == '\'') {
            skipTo = line.indexOf('\'', i + 1);
        } else if (c == '"') {
            for (skipTo = i + 1; skipTo < line.size() && line[skipTo] != '"'; ++skipTo) {
                if (line[skipTo] == '\\')
                    ++skipTo;
            }
        } else if (startsExpansion(line, i)) {
            // This also covers "$((...))", whose two opening parentheses are counted one by one. A
            // negative result means the "$(" is still open at the end of the line.
            skipTo = closingParenthesis(line, i + 2);
        } else if (c == ';') {
            const QByteArray command = line.mid(start, i - start);
            if (isBlank(command)) {
                error = "syntax error: unexpected \";\"";
                return std::nullopt;
            }
            commands.append(command);
            start = i + 1;
        }
        // What is left open is the words' to report.
        if (skipTo < 0 || skipTo >= line.size())
            break;
        i = skipTo;
    }
    if (const QByteArray last = line.mid(start); !isBlank(last) || commands.isEmpty())
        commands.append(last);
    return commands;
}

std::optional<qint64> evaluateArithmetic(const QByteArray &expression, QByteArray &error)
{
    return Arithmetic(expression).evaluate(error);
}

// Expects a single command: an unquoted ";" is an ordinary character here. For example, cat 'a b'
// 2>&1 gives the words "cat" and "a b" and one redirection with fd 2, `duplicate` set and the
// target "1".
std::optional<SimpleCommand> parseSimpleCommand(const QByteArray &line, const CommandSubstitution &substitute,
                                                const LastStatus &lastStatus, QByteArray &error)
{
    const QByteArray unterminated = "syntax error: unterminated quoted string";
    Words words;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            words.end();
        } else if (c == '\\') {
            // A backslash that ends the line adds no character but still starts a word, so a lone
            // backslash gives one empty word.
            if (++i < line.size())
                words.append(line[i]);
            else
                words.inWord = true;
        } else if (c == '\'') {
            const qsizetype end = line.indexOf('\'', i + 1);
            if (end < 0) {
                error = unterminated;
                return std::nullopt;
            }
            words.append(line.mid(i + 1, end - i - 1));
            i = end;
        } else if (c == '"') {
            // Set before any character is read, so that a pair of quotes with nothing between them
            // still counts as a word.
            words.inWord = true;
            for (++i;; ++i) {
                if (i >= line.size()) {
                    error = unterminated;
                    return std::nullopt;
                }
                const char d = line[i];
                if (d == '"')
                    break;
                // Before other characters the backslash itself is kept. An escaped "$" is consumed
                // here, ahead of the expansion test, so the "(" after it is plain text.
                if (d == '\\' && i + 1 < line.size() && QByteArrayView("\"\\$`").contains(line[i + 1])) {
                    words.append(line[++i]);
                } else if (startsExpansionOrStatus(line, i)) {
                    const auto text = expand(line, i, substitute, lastStatus, error);
                    if (!text)
                        return std::nullopt;
                    // Added whole, without splitting into fields, so blanks in the output stay
                    // inside the word.
                    words.append(*text);
                } else {
                    words.append(d);
                }
            }
        } else if (startsExpansionOrStatus(line, i)) {
            const auto text = expand(line, i, substitute, lastStatus, error);
            if (!text)
                return std::nullopt;
            words.appendFields(*text);
        } else if (c == '>') {
            Redirection redirection;
            // Digits written alone right before the ">" name the descriptor ("2>"); anywhere else they are a word.
            const qsizetype from = i - words.word.size();
            // The size limit keeps toInt() within range. Comparing with the line tells typed
            // digits from quoted or expanded ones: in '2'>f the character before ">" is a quote,
            // so the 2 stays an argument.
            const bool descriptor = words.inWord && !words.word.isEmpty() && words.word.size() <= 9
                && std::all_of(words.word.begin(), words.word.end(), [](char d) { return d >= '0' && d <= '9'; })
                && line.mid(from, words.word.size()) == words.word
                && (from == 0 || line[from - 1] == ' ' || line[from - 1] == '\t');
            if (descriptor) {
                redirection.fd = words.word.toInt();
                // Cleared rather than ended, or the descriptor would also become an argument of
                // the command.
                words.word.clear();
                words.inWord = false;
            } else {
                // Ends a word that touches the ">", as in "a>f", and gives an earlier redirection
                // its target, as in ">a>b".
                words.end();
            }
            // Still pending here means that the earlier ">" got no target, as in "> >f".
            if (words.pending) {
                error = "syntax error: unexpected redirection";
                return std::nullopt;
            }
            if (i + 1 < line.size() && line[i + 1] == '>') {
                redirection.append = true;
                ++i;
            } else if (i + 1 < line.size() && line[i + 1] == '&') {
                redirection.duplicate = true;
                ++i;
            }
            words.pending = redirection;
        } else {
            words.append(c);
        }
    }
    words.end();
    if (words.pending) {
        error = "syntax error: unexpected newline";
        return std::nullopt;
    }
    return SimpleCommand { words.list, words.redirections };
}

std::optional<QList<QByteArray>> splitShellWords(const QByteArray &line, const CommandSubstitution &substitute,
                                                 QByteArray &error)
{
    // Redirections are parsed, and their errors reported, but they are left out of the result.
    auto command = parseSimpleCommand(line, substitute, {}, error);
    if (!command)
        return std::nullopt;
    return command->words;
}
