#include "Password.h"

#include "SystemText.h"
#include "Terminal.h"
#include "TextFileCheck.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

std::string FirstLine(std::string_view text)
{
    std::string_view line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return std::string(line);
}

std::optional<std::string> ObtainPassword(const std::string &passwordFile, std::string &error)
{
    if (!passwordFile.empty()) {
        const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(SystemText::openFile(passwordFile, "rb"),
                                                                    &std::fclose);
        if (!file) {
            error = "cannot read the password file " + passwordFile + ": " + std::strerror(errno);
            return std::nullopt;
        }
        // A password is one short line; what follows it is never read.
        char buffer[4096];
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        if (std::ferror(file.get())) {
            error = "cannot read the password file " + passwordFile + ": " + std::strerror(errno);
            return std::nullopt;
        }
        std::string_view text(buffer, n);
        if (const std::string wrong = CheckTextFile(text); !wrong.empty()) {
            error = "the password file " + passwordFile + ": " + wrong;
            return std::nullopt;
        }
        return FirstLine(text);
    }
    if (std::optional<std::string> fromEnvironment = SystemText::environment("PORTLOOM_PASSWORD"))
        return fromEnvironment;
    if (Terminal::stdinIsTerminal()) {
        if (std::optional<std::string> typed = Terminal::readSecret("Router password: "))
            return typed;
        error = "no password was typed";
        return std::nullopt;
    }
    error = "no password: set PORTLOOM_PASSWORD, use --password-file FILE, or run on a terminal to be asked";
    return std::nullopt;
}
