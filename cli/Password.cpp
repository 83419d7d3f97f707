#include "Password.h"

#include "SystemText.h"
#include "Terminal.h"
#include "TextFile.h"
#include "TypedValues.h"

std::string firstLine(std::string_view text)
{
    std::string_view line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return std::string(line);
}

namespace {

std::optional<std::string> passwordFromSources(const std::string &passwordFile, std::string &error)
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

} // namespace

std::optional<std::string> obtainPassword(const std::string &passwordFile, std::string &error)
{
    std::optional<std::string> password = passwordFromSources(passwordFile, error);
    // The password is typed at the router's prompt as one line: a line break in it would end the line there and
    // type the rest at the root shell.
    if (const std::string why = password ? whyNotTypable(*password) : std::string(); !why.empty()) {
        error = "the password " + why + "; give it without line breaks or other control characters";
        return std::nullopt;
    }
    return password;
}
