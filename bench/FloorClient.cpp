/*
 * Replays recorded chunks to a router on loopback and times the exchange, from just before the
 * connect until the last chunk is handed to the system. A chunk goes out once the router has sent
 * as many bytes in total as the recording asks for; what those bytes say is not looked at. One
 * function does this with blocking system calls, the other with a QTcpSocket in an event loop, so
 * their times can be compared. Both then wait, untimed, for the router to close.
 */
#include "FloorClient.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Only a guard against a router that stops answering; nothing here waits on it otherwise.
constexpr int kGuardSeconds = 10;

// Owns the descriptor, so every early return closes it. A copy would close the same number twice,
// hence no copying.
class Socket
{
public:
    Socket()
        : m_fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
    }
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Reads errno, so call it straight after the failed call, before anything else can change it.
QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

bool sendAll(int fd, const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // send() may take only part: of 10 bytes with 6 taken, the next round offers the last 4.
        // MSG_NOSIGNAL makes a closed connection an error return instead of a SIGPIPE that ends
        // the process.
        const ssize_t n = ::send(fd, bytes.constData() + sent, std::size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

} // namespace

FloorRun runFloor(quint16 port, const std::vector<RecordedChunk> &chunks)
{
    FloorRun run;
    Socket socket;
    if (socket.fd() < 0) {
        run.error = systemError("socket");
        return run;
    }
    // Limits each blocking call, not the whole run; a call that runs out of time fails like any
    // other error.
    timeval guard { kGuardSeconds, 0 };
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    char buffer[64 * 1024];
    qsizetype received = 0;
    QElapsedTimer clock;
    clock.start();
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        run.error = systemError("connect");
        return run;
    }
    for (const RecordedChunk &chunk : chunks) {
        // The count runs over the whole connection. If chunks wait for 50 and 80 bytes and one
        // recv() brings 100, both go out without another read.
        while (received < chunk.routerBytesBefore) {
            const ssize_t n = ::recv(socket.fd(), buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // A result of 0 is an orderly close and sets no errno, so it needs its own text.
                run.error = n == 0 ? QStringLiteral("the router closed the connection after %1 bytes").arg(received)
                                   : systemError("recv");
                return run;
            }
            received += n;
        }
        if (!sendAll(socket.fd(), chunk.bytes)) {
            run.error = systemError("send");
            return run;
        }
    }
    run.nanos = clock.nsecsElapsed();

    // Reads on until the router closes, so that the next run does not meet one still busy with
    // this session.
    for (;;) {
        const ssize_t n = ::recv(socket.fd(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            break;
        if (n < 0) {
            run.error = systemError("waiting for the router to close");
            return run;
        }
    }
    run.ok = true;
    return run;
}

// The handlers share the locals by reference, which holds because the loop ends before the
// function returns. Unlike the timeouts in runFloor(), the guard covers the whole run.
FloorRun runEventLoopFloor(quint16 port, const std::vector<RecordedChunk> &chunks)
{
    FloorRun run;
    QTcpSocket socket;
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, [&] {
        run.error = QStringLiteral("no end within %1 s").arg(kGuardSeconds);
        loop.quit();
    });
    qsizetype received = 0;
    std::size_t next = 0;
    bool written = false;
    QElapsedTimer clock;
    const auto sendDue = [&] {
        while (next < chunks.size() && received >= chunks[next].routerBytesBefore)
            socket.write(chunks[next++].bytes);
        socket.flush();
        // The clock is read when Qt's own buffer is empty, which may take a later bytesWritten.
        // The flag keeps the first reading, as this can be reached again.
        if (next == chunks.size() && !written && socket.bytesToWrite() == 0) {
            written = true;
            run.nanos = clock.nsecsElapsed();
        }
    };
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
        received += socket.readAll().size();
        sendDue();
    });
    QObject::connect(&socket, &QTcpSocket::bytesWritten, &loop, sendDue);
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    // A refused connection brings no disconnected signal, so errors must end the loop too.
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    guard.start(kGuardSeconds * 1000);
    clock.start();
    socket.connectToHost(QHostAddress::LocalHost, port);
    // Runs until the router closes the connection after its reboot, so the next run finds it idle.
    loop.exec();
    // The router's close also arrives as a socket error, so success is judged by whether
    // everything was written before the guard ran out.
    run.ok = written && run.error.isEmpty();
    if (!written && run.error.isEmpty())
        run.error = QStringLiteral("the router closed the connection before the last chunk was written");
    return run;
}
