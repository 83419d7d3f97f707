/*
 * Creates a file in two stages: the contents go to a temporary name beside the target and are
 * flushed, and only then does a move give them the final name. A failure after the temporary file
 * is open closes and deletes it, and the system's error code becomes text for the caller.
 */
#include "NewFile.h"

#include <windows.h>

namespace {

std::wstring wide(const std::string &utf8)
{
    if (utf8.empty())
        return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    // The input size was passed explicitly, so this length counts no terminating NUL.
    std::wstring out(std::size_t(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), length);
    return out;
}

std::string reason(DWORD code)
{
    char *message = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<char *>(&message), 0, nullptr);
    std::string text = message ? message : "error " + std::to_string(code);
    // FormatMessageA allocated the buffer itself, so LocalFree has to release it.
    LocalFree(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

} // namespace

NewFileResult writeNewFile(const std::string &path, std::string_view contents, std::string &error)
{
    if (GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES)
        return NewFileResult::Exists;

    std::string temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; file == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
        temporary = path + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
        file = CreateFileW(wide(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        // Only a name already taken moves on to the next number; another error ends the call at
        // once.
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            error = reason(GetLastError());
            return NewFileResult::Failed;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        error = "no free temporary name beside it";
        return NewFileResult::Failed;
    }
    bool ok = true;
    while (ok && !contents.empty()) {
        DWORD written = 0;
        // WriteFile counts in a DWORD, so large contents go in pieces: 0x18000000 bytes are
        // offered as 0x10000000, then 0x08000000.
        const DWORD chunk = contents.size() > 0x10000000 ? 0x10000000 : DWORD(contents.size());
        ok = WriteFile(file, contents.data(), chunk, &written, nullptr) && written > 0;
        contents.remove_prefix(written);
    }
    ok = ok && FlushFileBuffers(file);
    // Read before CloseHandle, which may overwrite it.
    const DWORD writeError = GetLastError();
    CloseHandle(file);
    if (!ok) {
        error = reason(writeError);
        DeleteFileW(wide(temporary).c_str());
        return NewFileResult::Failed;
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails when a file has the name, and never replaces it.
    if (!MoveFileExW(wide(temporary).c_str(), wide(path).c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        DeleteFileW(wide(temporary).c_str());
        // The name may have been taken since the check at the top; that is reported as Exists, not
        // as a failure.
        if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
            return NewFileResult::Exists;
        error = reason(code);
        return NewFileResult::Failed;
    }
    return NewFileResult::Written;
}
