// What only Windows has: the Unicode command line and environment a program is started with, and the console.
#include "SystemText.h"
#include "Terminal.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <io.h>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

namespace {

std::wstring wide(const std::string &utf8)
{
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
    return text;
}

std::filesystem::path besideThisProgram(const wchar_t *name)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path() / name;
}

// One argument quoted as the C runtime and CommandLineToArgvW split it.
std::wstring quoted(const std::wstring &arg)
{
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t ch : arg) {
        if (ch == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(ch == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(ch);
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

HANDLE openConsole(const wchar_t *name)
{
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       0, nullptr);
}

/// True when the test program has a console to work with: the one it runs in, else one of its own. Wine gives a
/// working console only to a program started on a terminal.
bool haveConsole()
{
    const auto usable = [] {
        const HANDLE output = openConsole(L"CONOUT$");
        CONSOLE_SCREEN_BUFFER_INFO info {};
        const bool works = output != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(output, &info);
        if (output != INVALID_HANDLE_VALUE)
            CloseHandle(output);
        return works;
    };
    if (usable())
        return true;
    AllocConsole();
    return usable();
}

bool onWine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

/// A console no other program is attached to, for a console event meant for this program alone: on Windows one of its
/// own (a test runner may share the console it was started in), on Wine the one it runs in (the stage's
/// pseudo-terminal, its own already; a console Wine makes for it does not work).
bool ownConsole()
{
    if (!onWine()) {
        FreeConsole();
        AllocConsole();
    }
    return haveConsole();
}

/// Skips a test that needs a console, or fails it where the caller promised one (PORTLOOM_TEST_CONSOLE set).
void noConsole()
{
    if (std::getenv("PORTLOOM_TEST_CONSOLE"))
        FAIL() << "PORTLOOM_TEST_CONSOLE is set, yet there is no working console";
    GTEST_SKIP() << "no working console; started on a terminal, the program has one";
}

/// Types `text` into the console's input as key presses.
void typeKeys(HANDLE input, const std::wstring &text)
{
    std::vector<INPUT_RECORD> records;
    for (const wchar_t ch : text) {
        INPUT_RECORD record {};
        record.EventType = KEY_EVENT;
        record.Event.KeyEvent.bKeyDown = TRUE;
        record.Event.KeyEvent.wRepeatCount = 1;
        record.Event.KeyEvent.wVirtualKeyCode = ch == L'\r' ? VK_RETURN : 0;
        record.Event.KeyEvent.uChar.UnicodeChar = ch;
        records.push_back(record);
        record.Event.KeyEvent.bKeyDown = FALSE;
        records.push_back(record);
    }
    DWORD written = 0;
    WriteConsoleInputW(input, records.data(), static_cast<DWORD>(records.size()), &written);
}

DWORD consoleMode(HANDLE handle)
{
    DWORD mode = 0;
    GetConsoleMode(handle, &mode);
    return mode;
}

template<class Condition> bool waitFor(Condition condition)
{
    for (int i = 0; i < 500 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
}

} // namespace

// A program started with Unicode arguments and environment, as Explorer, cmd or PowerShell start it, reads them as
// UTF-8 exactly, whatever the ANSI code page (in code page 1252 the C runtime's argv holds "??" for "密码"); the
// file named in Chinese by its first argument is the one it writes.
TEST(WindowsText, ChildReadsArgumentsAndEnvironmentExactly)
{
    const std::vector<std::string> args = { "密码", "路由器 列表.txt", "管理员\"引号\"", "C:\\路径\\", "Grüße €", "" };
    const std::string password = "密码x😀";
    const std::filesystem::path out = std::filesystem::temp_directory_path() / L"portloom 输出.txt";
    std::filesystem::remove(out);

    std::wstring commandLine
        = quoted(besideThisProgram(L"system_text_child.exe").wstring()) + L" " + quoted(out.wstring());
    for (const std::string &arg : args)
        commandLine += L" " + quoted(wide(arg));
    ASSERT_TRUE(SetEnvironmentVariableW(L"PORTLOOM_PASSWORD", wide(password).c_str()));
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    const BOOL started
        = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableW(L"PORTLOOM_PASSWORD", nullptr);
    ASSERT_TRUE(started) << GetLastError();
    WaitForSingleObject(process.hProcess, 30000);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    ASSERT_EQ(status, 0u);

    std::string expected;
    for (const std::string &arg : args)
        expected += arg + "\n";
    expected += password;
    std::ifstream in(out, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected);
    in.close();
    std::filesystem::remove(out);
}

// The stage that runs these tests under each code page says which one it meant; Wine takes it from the locale.
TEST(WindowsText, RunsInTheCodePageAsked)
{
    const char *asked = std::getenv("PORTLOOM_TEST_CODE_PAGE");
    if (!asked)
        GTEST_SKIP() << "no code page asked for";
    EXPECT_EQ(GetACP(), static_cast<UINT>(std::atoi(asked)));
}

// A console shows the characters written, not their UTF-8 bytes read in the console's code page.
TEST(WindowsConsole, WriteShowsTheCharacters)
{
    if (!haveConsole())
        return noConsole();
    const HANDLE output = openConsole(L"CONOUT$");
    // Read access too, as a console's own standard handles have: without it the system does not tell a console.
    std::FILE *stream = _wfopen(L"CONOUT$", L"w+");
    ASSERT_NE(stream, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO before {};
    GetConsoleScreenBufferInfo(output, &before);
    const std::string text = "路由器 密码 ok";
    EXPECT_TRUE(SystemText::write(stream, text));
    std::fclose(stream);

    const std::wstring expected = wide(text);
    std::wstring shown(expected.size(), L'\0');
    DWORD read = 0;
    if (!ReadConsoleOutputCharacterW(output, shown.data(), static_cast<DWORD>(shown.size()), before.dwCursorPosition,
                                     &read)
        || read == 0)
        GTEST_SKIP() << "this console cannot be read back";
    // A wide character may fill two cells, which read back as the character twice.
    std::wstring cells = shown.substr(0, read);
    std::wstring unique;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0 && cells[i] == cells[i - 1] && cells[i] > 0x2E80)
            continue;
        unique.push_back(cells[i]);
    }
    EXPECT_EQ(unique, expected.substr(0, unique.size()));
    EXPECT_GE(unique.size(), wide("路由器 密码").size());
    CloseHandle(output);
}

// The progress line is redrawn with CR and ESC [K, which a console shows as "←[K" unless told to act on escapes.
TEST(WindowsConsole, ProgressLineEscapesAreActedOn)
{
    if (!haveConsole())
        return noConsole();
    ASSERT_NE(_wfreopen(L"CONOUT$", L"w+", stderr), nullptr);
    ASSERT_TRUE(Terminal::stderrTakesEscapes());
    const HANDLE output = openConsole(L"CONOUT$");
    EXPECT_TRUE(consoleMode(output) & ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    EXPECT_TRUE(SystemText::write(stderr, "\n进度 1/3\r\033[K2/3"));
    // Wine's console takes the mode but keeps the escapes as characters; Windows 10 and later act on them.
    if (onWine()) {
        CloseHandle(output);
        return;
    }
    CONSOLE_SCREEN_BUFFER_INFO info {};
    GetConsoleScreenBufferInfo(output, &info);
    std::wstring line(8, L'\0');
    DWORD read = 0;
    ASSERT_TRUE(ReadConsoleOutputCharacterW(output, line.data(), static_cast<DWORD>(line.size()),
                                            COORD { 0, info.dwCursorPosition.Y }, &read));
    line.resize(read);
    EXPECT_EQ(line, std::wstring(L"2/3").append(line.size() > 3 ? line.size() - 3 : 0, L' '));
    CloseHandle(output);
}

// NUL is a character device, which _isatty takes for a terminal; a batch job's <NUL must not wait at a prompt.
TEST(WindowsConsole, NulIsNoTerminal)
{
    const bool hasConsole = haveConsole();
    ASSERT_NE(_wfreopen(L"NUL", L"rb", stdin), nullptr);
    EXPECT_NE(_isatty(_fileno(stdin)), 0);
    EXPECT_FALSE(Terminal::stdinIsTerminal());
    if (!hasConsole)
        return;
    ASSERT_NE(_wfreopen(L"CONIN$", L"rb", stdin), nullptr);
    EXPECT_TRUE(Terminal::stdinIsTerminal());
}

// A password typed in Chinese arrives as its UTF-8, and the console's mode is what it was before.
TEST(WindowsConsole, SecretPromptReadsChineseAndRestoresEcho)
{
    if (!haveConsole())
        return noConsole();
    const HANDLE input = openConsole(L"CONIN$");
    const DWORD before = consoleMode(input);
    ASSERT_TRUE(before & ENABLE_ECHO_INPUT);
    typeKeys(input, L"密码x😀\r");
    EXPECT_EQ(Terminal::readSecret("Router password: "), std::optional<std::string>("密码x😀"));
    EXPECT_EQ(consoleMode(input), before);
    CloseHandle(input);
}

namespace {

std::atomic<DWORD> g_eventsSeen { 0 };
std::atomic<DWORD> g_modeAtEvent { 0 };
HANDLE g_input = nullptr;

// Stands in for the default handler, which would end the test program: registered before the prompt's own, it runs
// after it.
BOOL WINAPI swallowEvent(DWORD)
{
    g_modeAtEvent = consoleMode(g_input);
    ++g_eventsSeen;
    return TRUE;
}

} // namespace

// Ctrl+C at the prompt ends the program through the default handler, so the prompt cannot put echo back when its
// read returns; its own handler does it before the default one runs.
TEST(WindowsConsole, CtrlCAtSecretPromptRestoresEcho)
{
    if (!ownConsole())
        return noConsole();
    g_input = openConsole(L"CONIN$");
    const DWORD before = consoleMode(g_input);
    ASSERT_TRUE(before & ENABLE_ECHO_INPUT);
    // Ctrl+C reaches a process only where it is not switched off for it (a program started in a group of its own).
    SetConsoleCtrlHandler(nullptr, FALSE);
    ASSERT_TRUE(SetConsoleCtrlHandler(swallowEvent, TRUE));

    std::thread prompt([] { Terminal::readSecret("Router password: "); });
    const bool echoOff = waitFor([] { return !(consoleMode(g_input) & ENABLE_ECHO_INPUT); });
    bool delivered = false;
    if (echoOff)
        delivered = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) && waitFor([] { return g_eventsSeen > 0; });
    const DWORD afterEvent = g_modeAtEvent;
    // Ends the read, whatever the event did to it.
    typeKeys(g_input, L"\r");
    prompt.join();
    SetConsoleCtrlHandler(swallowEvent, FALSE);
    CloseHandle(g_input);

    ASSERT_TRUE(echoOff);
    if (!delivered)
        GTEST_SKIP() << "this console delivers no Ctrl+C event";
    EXPECT_EQ(afterEvent, before);
}
