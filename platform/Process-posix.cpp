/*
 * Adjusts and measures the process's descriptor limit, fills closed standard streams and turns a
 * first interrupt into a flag. The headroom is the soft limit less the descriptors found open, so
 * raising the limit first gives a larger answer.
 */
#include "Process.h"

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void noteInterrupt(int)
{
    g_interrupted = 1;
}

} // namespace

namespace Process {

void raiseDescriptorLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

std::optional<int> descriptorsLeft()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    // Every descriptor open now, counted where the system lists them (the listing's own included, so one too many).
    int open = 0;
    if (DIR *listing = opendir("/proc/self/fd")) {
        while (const dirent *entry = readdir(listing)) {
            if (entry->d_name[0] != '.')
                ++open;
        }
        closedir(listing);
    } else {
        // Without the listing each number is probed, 65536 at most, so a huge limit does not cost
        // as many calls.
        const rlim_t highest = limit.rlim_cur < 65536 ? limit.rlim_cur : 65536;
        for (rlim_t fd = 0; fd < highest; ++fd) {
            if (fcntl(static_cast<int>(fd), F_GETFD) != -1)
                ++open;
        }
    }
    // rlim_t is unsigned, so the comparison keeps the subtraction from wrapping: 1024 with 10
    // counted gives 1014, 8 with 10 gives 0.
    const rlim_t left = limit.rlim_cur > static_cast<rlim_t>(open) ? limit.rlim_cur - open : 0;
    return left > 1 << 30 ? 1 << 30 : static_cast<int>(left);
}

void guardStandardStreams()
{
    std::signal(SIGPIPE, SIG_IGN);
    for (const int fd : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO }) {
        if (fcntl(fd, F_GETFD) != -1)
            continue;
        // Read-only, so a write to standard output or error fails as it would on the closed stream.
        const int placeholder = open("/dev/null", O_RDONLY);
        // open returns the lowest free number, normally fd itself; the placeholder must then stay
        // open.
        if (placeholder >= 0 && placeholder != fd) {
            dup2(placeholder, fd);
            close(placeholder);
        }
    }
}

void catchFirstInterrupt()
{
    struct sigaction action
    {
    };
    sigemptyset(&action.sa_mask);
    action.sa_handler = noteInterrupt;
    // The reset is per signal: a second SIGINT ends the program, but a first SIGTERM after one
    // SIGINT is still only noted.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool interruptRequested()
{
    return g_interrupted != 0;
}

} // namespace Process
