#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>

#ifdef _WIN32
#include <winsock2.h>
using LoopbackSocket = SOCKET;
#else
#include <sys/socket.h>
using LoopbackSocket = int;
#endif

/// A stand-in router for tests: listens on 127.0.0.1 on a port the system picks, plays what the test tells it to
/// and records every byte each connection sent. Lives on the test's thread; everything happens as the event loop
/// runs.
class LoopbackRouter
{
public:
    /// Called with each accepted connection (e.g. to send a greeting at once).
    std::function<void(LoopbackRouter &)> onAccept;
    /// Called with each chunk of bytes received on the current connection, after it was recorded.
    std::function<void(LoopbackRouter &, const QByteArray &)> onReceive;

    LoopbackRouter()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        m_port = m_server.serverPort();
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
    }

    quint16 port() const { return m_port; }
    /// "127.0.0.1:PORT", as an operator would type it.
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }

    /// Connections accepted so far.
    int connections() const { return m_connections; }
    /// Everything the current (latest) connection has sent.
    QByteArray received() const { return m_received; }
    /// Forgets what the current connection sent after its first `keep` bytes.
    void forgetReceivedAfter(qsizetype keep) { m_received.truncate(keep); }
    /// Everything received over all connections, in order.
    QByteArray receivedOverall() const { return m_receivedOverall; }
    /// The current connection; null before the first.
    QTcpSocket *peer() const { return m_peer; }
    /// True while the current connection is open (the client has not closed it).
    bool peerOpen() const { return m_peer && m_peer->state() == QAbstractSocket::ConnectedState; }

    /// Sends bytes on the current connection at once.
    void send(const QByteArray &bytes)
    {
        if (!m_peer)
            return;
        m_peer->write(bytes);
        m_peer->flush();
    }

    /// Closes the current connection in order (FIN), after taking what has arrived on it.
    void close()
    {
        if (!m_peer)
            return;
        takeArrived();
        m_peer->disconnectFromHost();
    }

    /// Resets the current connection (RST), after taking what has arrived on it: the client's next read or write
    /// fails.
    void reset()
    {
        if (!m_peer)
            return;
        takeArrived();
        const linger lingerOff { 1, 0 };
        setsockopt(static_cast<LoopbackSocket>(m_peer->socketDescriptor()), SOL_SOCKET, SO_LINGER,
                   reinterpret_cast<const char *>(&lingerOff), sizeof lingerOff);
        m_peer->abort();
    }

    /// Stops listening: a connect to port() is then refused.
    void stopListening() { m_server.close(); }
    /// Listens again on the same port after stopListening(), as a router back from a reboot does.
    bool listenAgain() { return m_server.listen(QHostAddress::LocalHost, m_port); }

    /// Stops or resumes reading from the current connection. While held, what the client sends stays in the
    /// system's buffers, so once they are full the client's writes cannot complete.
    void holdReading(bool hold)
    {
        m_holding = hold;
        if (!m_peer)
            return;
        // Qt stops taking bytes from the system once its own buffer holds this many.
        m_peer->setReadBufferSize(hold ? 1 : 0);
        if (!hold)
            take(m_peer);
    }

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            m_peer = socket;
            ++m_connections;
            m_received.clear();
            m_holding = false;
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { take(socket); });
            if (onAccept)
                onAccept(*this);
        }
    }

    // Bytes already in the system's buffer would be lost with the close: Qt stops reading once told to close.
    void takeArrived()
    {
        if (m_holding)
            return;
        while (m_peer->waitForReadyRead(0)) { }
        take(m_peer);
    }

    void take(QTcpSocket *socket)
    {
        if (socket == m_peer && m_holding)
            return;
        const QByteArray bytes = socket->readAll();
        if (bytes.isEmpty())
            return;
        m_receivedOverall += bytes;
        if (socket != m_peer)
            return;
        m_received += bytes;
        if (onReceive)
            onReceive(*this, bytes);
    }

    QTcpServer m_server;
    quint16 m_port = 0;
    QTcpSocket *m_peer = nullptr;
    int m_connections = 0;
    QByteArray m_received;
    QByteArray m_receivedOverall;
    bool m_holding = false;
};
