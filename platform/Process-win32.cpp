#include "Process.h"

#include <atomic>
#include <windows.h>

namespace {

std::atomic<bool> g_interrupted { false };

// Runs on a thread of its own; the first Ctrl+C or Ctrl+Break is only noted, the next ends the program.
BOOL WINAPI noteInterrupt(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    return g_interrupted.exchange(true) ? FALSE : TRUE;
}

} // namespace

namespace Process {

void raiseDescriptorLimit()
{
    // Sockets are handles, not C runtime descriptors: no limit to raise.
}

std::optional<int> descriptorsLeft()
{
    return std::nullopt;
}

void guardStandardStreams()
{
    // There is no SIGPIPE, and a socket never takes a standard stream's number.
}

void catchFirstInterrupt()
{
    SetConsoleCtrlHandler(noteInterrupt, TRUE);
}

bool interruptRequested()
{
    return g_interrupted.load();
}

} // namespace Process
