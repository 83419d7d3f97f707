#pragma once

#include <QString>

#ifdef _WIN32

/// Windows refuses a connect to a full accept queue (listen's documentation says so), so no port on 127.0.0.1
/// leaves a connect unanswered there: the tests that need one skip where kPossible is false.
class SilentListener
{
public:
    static constexpr bool kPossible = false;
    quint16 port() const { return 0; }
    QString address() const { return QStringLiteral("127.0.0.1:0"); }
    bool swallowsConnects(int) const { return false; }
};

#else

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

/// A port on 127.0.0.1 where a connect never completes: it listens with a backlog of 0 and never accepts, and one
/// connection of its own fills the accept queue, so the system drops every further SYN and a client keeps
/// retrying until its own time-out.
class SilentListener
{
public:
    static constexpr bool kPossible = true;

    SilentListener()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(m_listener, 0) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_filler = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_filler < 0 || ::connect(m_filler, reinterpret_cast<sockaddr *>(&address), length) != 0)
            m_port = 0;
    }
    ~SilentListener()
    {
        if (m_filler >= 0)
            ::close(m_filler);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;

    /// 0 when the port could not be set up.
    quint16 port() const { return m_port; }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

    /// True when a connect to the port is still not answered after `ms`: shows the queue really drops SYNs here.
    bool swallowsConnects(int ms) const
    {
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_port);
        ::connect(probe, reinterpret_cast<sockaddr *>(&address), sizeof address);
        pollfd waiting { probe, POLLOUT, 0 };
        const bool silent = ::poll(&waiting, 1, ms) == 0;
        ::close(probe);
        return silent;
    }

private:
    int m_listener = -1;
    int m_filler = -1;
    quint16 m_port = 0;
};

#endif
