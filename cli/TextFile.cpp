/*
 * Reads a bounded start of a file as raw bytes and has checkTextFile judge them. readTextFile
 * hands back truncation and refusal beside the text, and readParsedFile turns either into an error
 * line with the path.
 */
#include "TextFile.h"

#include "SystemText.h"
#include "TextFileCheck.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

std::optional<TextFile> readTextFile(const std::string &path, std::size_t limit, std::string &error)
{
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(SystemText::openFile(path, "rb"), &std::fclose);
    if (!file) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    TextFile result;
    char buffer[64 * 1024];
    // One byte past the limit tells whether there is more, without keeping it.
    while (result.text.size() <= limit) {
        const std::size_t room = limit - result.text.size();
        // With a limit of 100000 the passes ask for 65536, then 34464 + 1 bytes; the extra one
        // keeps `want` above zero when `room` is 0.
        const std::size_t want = room >= sizeof buffer ? sizeof buffer : room + 1;
        const std::size_t n = std::fread(buffer, 1, want, file.get());
        result.text.append(buffer, n);
        if (n < want)
            break;
    }
    // A short fread means end of file or a failure; only ferror tells them apart.
    if (std::ferror(file.get())) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    if (result.text.size() > limit) {
        result.text.resize(limit);
        result.truncated = true;
    }
    // The check shortens this view, not the string; the difference in size, 3 for a mark, is what
    // to erase.
    std::string_view checked = result.text;
    result.refusal = checkTextFile(checked);
    if (result.refusal.empty())
        result.text.erase(0, result.text.size() - checked.size());
    return result;
}

std::optional<std::string> readParsedFile(const std::string &path, std::size_t limit, std::string_view whatItHolds,
                                          std::string &error)
{
    std::string why;
    std::optional<TextFile> file = readTextFile(path, limit, why);
    if (!file) {
        error = "cannot read " + path + ": " + why;
        return std::nullopt;
    }
    // Tested before the refusal, so an oversized UTF-16 file is reported as too large.
    if (file->truncated) {
        error = path + ": larger than " + std::to_string(limit / 1024) + " KiB; " + std::string(whatItHolds);
        return std::nullopt;
    }
    if (!file->refusal.empty()) {
        error = path + ": " + file->refusal;
        return std::nullopt;
    }
    return std::move(file->text);
}
