#include "Terminal.h"
#include "WideText-win32.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

namespace {

/// The console behind a standard stream, or null when the stream is a file, a pipe or another device.
HANDLE consoleOf(FILE *stream)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

// The console input whose echo the prompt turned off, and its mode before; a null handle while no prompt is shown.
std::atomic<HANDLE> g_promptInput { nullptr };
std::atomic<DWORD> g_promptMode { 0 };

// Runs on a thread of its own when Ctrl+C, Ctrl+Break or a close reaches the console: puts echo back, then lets the
// next handler (the default one ends the program) act. The console keeps the mode a process leaves behind.
BOOL WINAPI restorePromptMode(DWORD)
{
    if (const HANDLE input = g_promptInput.exchange(nullptr))
        SetConsoleMode(input, g_promptMode.load());
    return FALSE;
}

HANDLE g_escapesOutput = nullptr;
DWORD g_escapesMode = 0;

void restoreEscapesMode()
{
    SetConsoleMode(g_escapesOutput, g_escapesMode);
}

void writeConsole(HANDLE output, const std::string &utf8)
{
    const std::wstring wide = widen(utf8);
    DWORD written = 0;
    WriteConsoleW(output, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

/// True when the standard handle `which` leads somewhere (a file, a pipe, a console) the caller set up.
bool standardHandleSet(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

} // namespace

namespace Terminal {

bool stdinIsTerminal()
{
    // _isatty is true for every character device, NUL too, which a batch job gives as input.
    return consoleOf(stdin) != nullptr;
}

bool stderrTakesEscapes()
{
    const HANDLE output = consoleOf(stderr);
    if (!output)
        return false;
    DWORD mode = 0;
    GetConsoleMode(output, &mode);
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)
        return true;
    // Consoles before Windows 10 refuse it; they would print the escapes.
    if (!SetConsoleMode(output, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
        return false;
    if (!g_escapesOutput) {
        g_escapesOutput = output;
        g_escapesMode = mode;
        std::atexit(restoreEscapesMode);
    }
    return true;
}

std::optional<int> stderrColumns()
{
    const HANDLE output = consoleOf(stderr);
    CONSOLE_SCREEN_BUFFER_INFO info {};
    if (!output || !GetConsoleScreenBufferInfo(output, &info))
        return std::nullopt;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? std::optional<int>(columns) : std::nullopt;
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
    DWORD mode = 0;
    if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) {
        if (input != INVALID_HANDLE_VALUE)
            CloseHandle(input);
        if (output != INVALID_HANDLE_VALUE)
            CloseHandle(output);
        return std::nullopt;
    }
    g_promptMode = mode;
    g_promptInput = input;
    SetConsoleCtrlHandler(restorePromptMode, TRUE);
    SetConsoleMode(input, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
    writeConsole(output, prompt);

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
    if (g_promptInput.exchange(nullptr))
        SetConsoleMode(input, mode);
    SetConsoleCtrlHandler(restorePromptMode, FALSE);
    writeConsole(output, "\r\n");
    CloseHandle(input);
    CloseHandle(output);
    if (ended && wide.empty())
        return std::nullopt;

    // The program speaks UTF-8 inside.
    std::string line = narrow(wide);
    SecureZeroMemory(wide.data(), wide.size() * sizeof(wchar_t));
    return line;
}

} // namespace Terminal

void Terminal::useParentConsole()
{
    const bool outputSet = standardHandleSet(STD_OUTPUT_HANDLE);
    const bool errorSet = standardHandleSet(STD_ERROR_HANDLE);
    if ((outputSet && errorSet) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!outputSet)
        std::freopen("CONOUT$", "w", stdout);
    if (!errorSet)
        std::freopen("CONOUT$", "w", stderr);
}
