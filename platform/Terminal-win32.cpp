#include "Terminal.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

namespace Terminal {

bool stdinIsTerminal()
{
    return _isatty(_fileno(stdin)) != 0;
}

bool stderrIsTerminal()
{
    return _isatty(_fileno(stderr)) != 0;
}

void binaryStandardOutput()
{
    fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

std::optional<std::string> readSecret(const std::string &prompt)
{
    const HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    const HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE) {
        if (input != INVALID_HANDLE_VALUE)
            CloseHandle(input);
        if (output != INVALID_HANDLE_VALUE)
            CloseHandle(output);
        return std::nullopt;
    }
    DWORD mode = 0;
    GetConsoleMode(input, &mode);
    // The console restores its own mode when the process ends, so an interrupted prompt leaves echo on.
    SetConsoleMode(input, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
    DWORD written = 0;
    WriteConsoleA(output, prompt.data(), static_cast<DWORD>(prompt.size()), &written, nullptr);

    std::wstring wide;
    bool ended = false;
    wchar_t ch = 0;
    DWORD got = 0;
    while (true) {
        if (!ReadConsoleW(input, &ch, 1, &got, nullptr) || got == 0) {
            ended = true;
            break;
        }
        if (ch == L'\n')
            break;
        if (ch != L'\r')
            wide.push_back(ch);
    }
    SetConsoleMode(input, mode);
    WriteConsoleA(output, "\r\n", 2, &written, nullptr);
    CloseHandle(input);
    CloseHandle(output);
    if (ended && wide.empty())
        return std::nullopt;

    // The program speaks UTF-8 inside.
    std::string line;
    const int size
        = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    line.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), line.data(), size, nullptr, nullptr);
    SecureZeroMemory(wide.data(), wide.size() * sizeof(wchar_t));
    return line;
}

} // namespace Terminal
