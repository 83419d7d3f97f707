#include "SocketProbe.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void closeSocket(Socket s)
{
    closesocket(s);
}
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void closeSocket(Socket s)
{
    ::close(s);
}
#endif

/// A connected pair on 127.0.0.1: the client end is what the probe looks at, the peer end plays the router.
class LoopbackPair
{
public:
    LoopbackPair()
    {
#ifdef _WIN32
        WSADATA data;
        m_started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
#endif
        const Socket listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (listener == kNoSocket || bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || listen(listener, 1) != 0
            || getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            ADD_FAILURE() << "no loopback listener";
            closeSocket(listener);
            return;
        }
        m_client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (connect(m_client, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            ADD_FAILURE() << "no loopback connection";
        else
            m_peer = accept(listener, nullptr, nullptr);
        closeSocket(listener);
    }

    ~LoopbackPair()
    {
        if (m_client != kNoSocket)
            closeSocket(m_client);
        if (m_peer != kNoSocket)
            closeSocket(m_peer);
#ifdef _WIN32
        if (m_started)
            WSACleanup();
#endif
    }

    LoopbackPair(const LoopbackPair &) = delete;
    LoopbackPair &operator=(const LoopbackPair &) = delete;

    bool ready() const
    {
        return m_client != kNoSocket && m_peer != kNoSocket;
    }
    NativeSocket client() const
    {
        return static_cast<NativeSocket>(m_client);
    }

    void peerSends(const std::string &bytes)
    {
        ASSERT_EQ(send(m_peer, bytes.data(), static_cast<int>(bytes.size()), 0), static_cast<int>(bytes.size()));
    }

    void clientSends(const std::string &bytes)
    {
        ASSERT_EQ(send(m_client, bytes.data(), static_cast<int>(bytes.size()), 0), static_cast<int>(bytes.size()));
    }

    /// Reads `count` bytes on the peer's end, waiting for them as long as they take.
    std::size_t peerReads(std::size_t count)
    {
        std::size_t got = 0;
        char buffer[4096];
        while (got < count) {
            const auto n = recv(m_peer, buffer, static_cast<int>(std::min(sizeof buffer, count - got)), 0);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        return got;
    }

    void peerCloses()
    {
        closeSocket(m_peer);
        m_peer = kNoSocket;
    }

    /// Closes with a zero linger time, which sends RST instead of FIN.
    void peerResets()
    {
        linger option {};
        option.l_onoff = 1;
        option.l_linger = 0;
        setsockopt(m_peer, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&option), sizeof option);
        peerCloses();
    }

    /// Waits (boundedly) until the client has something to read: data, or the end of the stream.
    bool clientReadable()
    {
#ifdef _WIN32
        WSAPOLLFD entry { m_client, POLLRDNORM, 0 };
        return WSAPoll(&entry, 1, 5000) == 1;
#else
        pollfd entry { m_client, POLLIN, 0 };
        return poll(&entry, 1, 5000) == 1;
#endif
    }

    /// Everything the client can read until the stream ends (or fails).
    std::string clientReadsToEnd()
    {
        std::string all;
        char buffer[256];
        for (;;) {
            const auto n = recv(m_client, buffer, static_cast<int>(sizeof buffer), 0);
            if (n <= 0)
                return all;
            all.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    Socket m_client = kNoSocket;
    Socket m_peer = kNoSocket;
#ifdef _WIN32
    bool m_started = false;
#endif
};

/// Probes until the answer is the one expected or a few seconds have passed: the peer's FIN or RST takes a moment
/// to arrive even on loopback.
PeerState probeUntil(NativeSocket socket, PeerState expected)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    PeerState state = probePeer(socket);
    while (state != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        state = probePeer(socket);
    }
    return state;
}

} // namespace

TEST(ProbePeer, OpenAndIdleIsOpen)
{
    LoopbackPair pair;
    ASSERT_TRUE(pair.ready());
    EXPECT_EQ(probePeer(pair.client()), PeerState::Open);
    // Asking again changes nothing (and does not wait for data that never comes).
    EXPECT_EQ(probePeer(pair.client()), PeerState::Open);
}

TEST(ProbePeer, UnreadDataIsOpenAndStaysUnread)
{
    LoopbackPair pair;
    ASSERT_TRUE(pair.ready());
    pair.peerSends("login: ");
    ASSERT_TRUE(pair.clientReadable());
    EXPECT_EQ(probePeer(pair.client()), PeerState::Open);
    EXPECT_EQ(probePeer(pair.client()), PeerState::Open);
    pair.peerCloses();
    EXPECT_EQ(pair.clientReadsToEnd(), "login: ");
}

TEST(ProbePeer, PeerClosedOrResetIsClosed)
{
    enum class End { Close, Reset };
    struct Case
    {
        const char *name;
        std::string sent;
        End end;
    };
    const std::vector<Case> cases = {
        { "close", "", End::Close },
        { "close behind data the client has not read", "# nvram commit\r\n", End::Close },
        { "reset", "", End::Reset },
        { "reset after sending data", "Login incorrect\r\n", End::Reset },
    };
    for (const auto &[name, sent, end] : cases) {
        SCOPED_TRACE(name);
        LoopbackPair pair;
        ASSERT_TRUE(pair.ready());
        if (!sent.empty()) {
            pair.peerSends(sent);
            ASSERT_TRUE(pair.clientReadable());
        }
        if (end == End::Close)
            pair.peerCloses();
        else
            pair.peerResets();
        EXPECT_EQ(probeUntil(pair.client(), PeerState::Closed), PeerState::Closed);
        EXPECT_EQ(probePeer(pair.client()), PeerState::Closed);
        // A graceful close keeps what was sent before it; the probe consumed none of it.
        if (end == End::Close) {
            EXPECT_EQ(pair.clientReadsToEnd(), sent);
        }
    }
}

TEST(ProbePeer, NoSocketIsClosed)
{
#ifdef _WIN32
    EXPECT_EQ(probePeer(static_cast<NativeSocket>(INVALID_SOCKET)), PeerState::Closed);
#else
    EXPECT_EQ(probePeer(-1), PeerState::Closed);
#endif
    // Qt's "no descriptor" converts to the same value.
    EXPECT_EQ(probePeer(static_cast<NativeSocket>(static_cast<std::intptr_t>(-1))), PeerState::Closed);
}

// Every byte taken by the peer is acknowledged, and the count falls to 0; where the system cannot count (Windows
// before 1703, Wine) it says 0 as well. No socket has none.
TEST(UnacknowledgedBytes, NoneOnceThePeerHasTakenEverything)
{
    LoopbackPair pair;
    ASSERT_TRUE(pair.ready());
    const std::string script(48 * 1024, 'x');
    pair.clientSends(script);
    ASSERT_EQ(pair.peerReads(script.size()), script.size());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (socketUnacknowledgedBytes(pair.client()) > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(socketUnacknowledgedBytes(pair.client()), 0u);
#ifdef _WIN32
    EXPECT_EQ(socketUnacknowledgedBytes(INVALID_SOCKET), 0u);
#else
    EXPECT_EQ(socketUnacknowledgedBytes(-1), 0u);
#endif
}
