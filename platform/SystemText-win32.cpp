#include "SystemText.h"
#include "WideText-win32.h"

#include <algorithm>
#include <io.h>
#include <memory>
#include <stdlib.h>
#include <windows.h>
// clang-format off
#include <shellapi.h> // after windows.h, whose types it uses
// clang-format on

namespace SystemText {

std::vector<std::string> arguments(int, char *[])
{
    // The C runtime split the same command line, but into the ANSI code page, where every character outside it is
    // lost; the system splits it the same way into UTF-16.
    int count = 0;
    const std::unique_ptr<LPWSTR, decltype(&LocalFree)> wide(CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
    std::vector<std::string> args;
    for (int i = 1; wide && i < count; ++i)
        args.push_back(narrow(wide.get()[i]));
    return args;
}

std::optional<std::string> environment(const char *name)
{
    const std::wstring wideName = widen(name);
    std::wstring value(64, L'\0');
    while (true) {
        SetLastError(ERROR_SUCCESS);
        const DWORD size = GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (size == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND)
                return std::nullopt;
            return std::string();
        }
        if (size < value.size()) {
            value.resize(size);
            return narrow(value);
        }
        // Too small: the size asked for counts the terminating NUL.
        value.resize(size);
    }
}

std::FILE *openFile(const std::string &path, const char *mode)
{
    const std::wstring widePath = widen(path);
    const std::wstring wideMode = widen(mode);
    return _wfopen(widePath.c_str(), wideMode.c_str());
}

bool write(std::FILE *stream, const std::string &text)
{
    std::fflush(stream);
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
        // A file or a pipe: the UTF-8 bytes as they are (the stream's own mode decides the line ends).
        const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
        return std::fflush(stream) == 0 && written;
    }
    // A console translates narrow text by its output code page; the characters themselves it shows as they are. It
    // starts a new line at LF alone.
    const std::wstring wide = widen(text);
    std::size_t at = 0;
    while (at < wide.size()) {
        DWORD written = 0;
        // Large writes fail on some consoles; a console line is far shorter than this.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - at, 8192));
        if (!WriteConsoleW(handle, wide.data() + at, chunk, &written, nullptr) || written == 0)
            return false;
        at += written;
    }
    return true;
}

} // namespace SystemText
