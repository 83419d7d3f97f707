#pragma once

// POSIX only: the daemon takes the connection as its standard input and output.

#include <QByteArray>
#include <QTcpServer>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

/// Runs the system's telnet daemon on each connection to a loopback port, the way inetd would; with a login program,
/// the daemon runs that on its terminal in place of the system's login.
class TelnetDaemonServer : public QTcpServer
{
public:
    static constexpr const char *kDaemon = "/usr/sbin/telnetd";

    explicit TelnetDaemonServer(QByteArray loginProgram = {})
        : m_login(std::move(loginProgram))
    {
    }

    ~TelnetDaemonServer() override
    {
        for (const pid_t pid : m_children) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        const int fd = static_cast<int>(descriptor);
        // The daemon expects a blocking socket on its standard input and output.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fd, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        QByteArray daemon = kDaemon;
        QByteArray noHostInfo = "-h";
        QByteArray execLogin = "-E";
        std::vector<char *> argv = { daemon.data(), noHostInfo.data() };
        if (!m_login.isEmpty()) {
            argv.push_back(execLogin.data());
            argv.push_back(m_login.data());
        }
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, kDaemon, &actions, nullptr, argv.data(), environ) == 0)
            m_children.push_back(pid);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fd);
    }

private:
    QByteArray m_login;
    std::vector<pid_t> m_children;
};
