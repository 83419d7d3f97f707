#include "ShellWords.h"

std::optional<QList<QByteArray>> splitShellWords(const QByteArray &line)
{
    QList<QByteArray> words;
    QByteArray word;
    // A word can be empty ("" or ''), so whether one has started is tracked apart from its text.
    bool inWord = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            if (inWord)
                words.append(word);
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\\') {
            if (++i < line.size())
                word.append(line[i]);
        } else if (c == '\'') {
            const qsizetype end = line.indexOf('\'', i + 1);
            if (end < 0)
                return std::nullopt;
            word.append(line.mid(i + 1, end - i - 1));
            i = end;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i >= line.size())
                    return std::nullopt;
                const char d = line[i];
                if (d == '"')
                    break;
                if (d == '\\' && i + 1 < line.size() && QByteArrayView("\"\\$`").contains(line[i + 1]))
                    word.append(line[++i]);
                else
                    word.append(d);
            }
        } else {
            word.append(c);
        }
    }
    if (inWord)
        words.append(word);
    return words;
}
