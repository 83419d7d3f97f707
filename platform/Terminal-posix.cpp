#include "Terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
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
    const auto oldInt = std::signal(SIGINT, restoreAndRaise);
    const auto oldTerm = std::signal(SIGTERM, restoreAndRaise);
    const auto oldHup = std::signal(SIGHUP, restoreAndRaise);
    tcsetattr(fd, TCSAFLUSH, &quiet);

    (void)!write(fd, prompt.data(), prompt.size());
    std::string line;
    bool ended = false;
    char c = 0;
    while (true) {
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

    tcsetattr(fd, TCSAFLUSH, &saved);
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
