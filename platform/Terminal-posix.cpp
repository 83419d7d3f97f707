#include "Terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

namespace {

int g_ttyFd = -1;
termios g_saved {};

// Puts echo back before the signal's default action ends the program, so the shell is not left without it.
void restoreAndRaise(int signal)
{
    if (g_ttyFd >= 0)
        tcsetattr(g_ttyFd, TCSAFLUSH, &g_saved);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// A stop (Ctrl+Z, or a background read or write of the terminal) or a continue that arrived at the prompt; the reading
// loop acts on it outside the handler.
volatile std::sig_atomic_t g_stopSignal = 0;
volatile std::sig_atomic_t g_continued = 0;

void noteStop(int signal)
{
    g_stopSignal = signal;
}

void noteContinue(int)
{
    g_continued = 1;
}

using SignalAction = struct sigaction;

constexpr int kStopSignals[] = { SIGTSTP, SIGTTIN, SIGTTOU };

// Without SA_RESTART, so that a stop or continue interrupts a wait at the prompt.
void catchStops(SignalAction (&old)[3], SignalAction &oldContinue)
{
    SignalAction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = noteStop;
    for (int i = 0; i < 3; ++i)
        sigaction(kStopSignals[i], &action, &old[i]);
    action.sa_handler = noteContinue;
    sigaction(SIGCONT, &action, &oldContinue);
}

void releaseStops(const SignalAction (&old)[3], const SignalAction &oldContinue)
{
    for (int i = 0; i < 3; ++i)
        sigaction(kStopSignals[i], &old[i], nullptr);
    sigaction(SIGCONT, &oldContinue, nullptr);
}

// Ctrl+Z and a continue come at any moment; they are let in only while the prompt waits for input (pselect), so none
// slips in between a look at the flags and the wait. The other two stops come from the program's own calls.
sigset_t asynchronousSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGCONT);
    return set;
}

// Sets the terminal's mode, unless a background write to it was stopped for (then it is left to the next prompt).
void setMode(int fd, const termios &mode)
{
    while (tcsetattr(fd, TCSAFLUSH, &mode) != 0 && errno == EINTR && g_stopSignal != SIGTTOU) { }
}

// Stops the program as `signal` asked, with the terminal as it was before the prompt; returns once it is continued.
void stopWithTerminalRestored(int fd, int signal)
{
    setMode(fd, g_saved);
    SignalAction fallback {};
    sigemptyset(&fallback.sa_mask);
    fallback.sa_handler = SIG_DFL;
    SignalAction ours {};
    sigaction(signal, &fallback, &ours);
    std::raise(signal);
    // The stop (and then the continue's handler) take effect as soon as they are let in.
    sigset_t letIn = asynchronousSignals();
    sigaddset(&letIn, signal);
    sigset_t before;
    sigprocmask(SIG_UNBLOCK, &letIn, &before);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    sigaction(signal, &ours, nullptr);
}

} // namespace

namespace Terminal {

bool stdinIsTerminal()
{
    return isatty(STDIN_FILENO) == 1;
}

bool stderrTakesEscapes()
{
    return isatty(STDERR_FILENO) == 1;
}

std::optional<int> stderrColumns()
{
    winsize size {};
    if (isatty(STDERR_FILENO) != 1 || ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return std::nullopt;
    return int(size.ws_col);
}

void binaryStandardOutput()
{
    // POSIX streams never translate line ends.
}

std::optional<std::string> readSecret(const std::string &prompt)
{
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    termios saved {};
    if (tcgetattr(fd, &saved) != 0) {
        close(fd);
        return std::nullopt;
    }
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    g_ttyFd = fd;
    g_saved = saved;
    g_stopSignal = 0;
    g_continued = 0;
    const auto oldInt = std::signal(SIGINT, restoreAndRaise);
    const auto oldTerm = std::signal(SIGTERM, restoreAndRaise);
    const auto oldHup = std::signal(SIGHUP, restoreAndRaise);
    SignalAction oldStops[3];
    SignalAction oldContinue {};
    catchStops(oldStops, oldContinue);
    const sigset_t asynchronous = asynchronousSignals();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &asynchronous, &before);
    sigset_t waiting = before;
    sigdelset(&waiting, SIGTSTP);
    sigdelset(&waiting, SIGCONT);

    std::string line;
    bool ended = false;
    // Drawn again, with echo off again, whenever the program is continued after a stop: the shell that stopped it
    // turned echo back on, and what was typed before the stop starts over.
    bool prompting = true;
    char c = 0;
    while (true) {
        if (prompting) {
            prompting = false;
            line.clear();
            setMode(fd, quiet);
            const std::string drawn = "\r" + prompt;
            (void)!write(fd, drawn.data(), drawn.size());
        }
        if (const int stop = g_stopSignal) {
            stopWithTerminalRestored(fd, stop);
            g_stopSignal = 0;
            g_continued = 1;
        }
        if (g_continued) {
            g_continued = 0;
            prompting = true;
            continue;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        if (pselect(fd + 1, &readable, nullptr, nullptr, nullptr, &waiting) < 0) {
            if (errno == EINTR)
                continue;
            ended = true;
            break;
        }
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // End of input, or a terminal that is gone (a hang-up reads as an error for good).
        if (n <= 0) {
            ended = true;
            break;
        }
        if (c == '\n')
            break;
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // Ctrl+D leaves the cursor after the prompt; whatever is said next starts a line of its own.
    if (ended)
        (void)!write(fd, "\n", 1);

    setMode(fd, saved);
    // The caller's own mask comes back as it was, a signal it had blocked included.
    sigprocmask(SIG_SETMASK, &before, nullptr);
    releaseStops(oldStops, oldContinue);
    std::signal(SIGINT, oldInt);
    std::signal(SIGTERM, oldTerm);
    std::signal(SIGHUP, oldHup);
    g_ttyFd = -1;
    close(fd);
    if (ended && line.empty())
        return std::nullopt;
    return line;
}

} // namespace Terminal

void Terminal::useParentConsole()
{
    // A program started from a terminal has its streams already.
}
