#include "Password.h"

#include "SystemText.h"
#include "Terminal.h"
#include "TextFile.h"

std::string firstLine(std::string_view text)
{
    std::string_view line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return std::string(line);
}

std::optional<std::string> obtainPassword(const std::string &passwordFile, std::string &error)
{
    if (!passwordFile.empty()) {
        // A password is one short line; what follows it is never read.
        std::string why;
        const std::optional<TextFile> file = readTextFile(passwordFile, 4096, why);
        if (!file) {
            error = "cannot read the password file " + passwordFile + ": " + why;
            return std::nullopt;
        }
        if (!file->refusal.empty()) {
            error = "the password file " + passwordFile + ": " + file->refusal;
            return std::nullopt;
        }
        return firstLine(file->text);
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
