/*
 * Passes bytes both ways between one client and the router on loopback and notes, for each piece
 * the client sends, how long the router's output was at that moment. Accepting the client opens
 * the router side, and client bytes wait in m_toRouter until that side is connected.
 */
#include "RecordingRelay.h"

RecordingRelay::RecordingRelay(quint16 routerPort, QObject *parent)
    : QObject(parent)
    , m_routerPort(routerPort)
{
    connect(&m_server, &QTcpServer::newConnection, this, &RecordingRelay::accept);
}

bool RecordingRelay::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

void RecordingRelay::accept()
{
    QTcpSocket *client = m_server.nextPendingConnection();
    if (m_client) {
        // One relayed connection is all a recording needs.
        client->abort();
        client->deleteLater();
        return;
    }
    m_client = client;
    m_router = new QTcpSocket(this);
    connect(m_client, &QTcpSocket::readyRead, this, &RecordingRelay::fromClient);
    connect(m_client, &QTcpSocket::disconnected, m_router, &QTcpSocket::disconnectFromHost);
    connect(m_router, &QTcpSocket::connected, this, [this] {
        m_router->write(m_toRouter);
        m_toRouter.clear();
    });
    connect(m_router, &QTcpSocket::readyRead, this, &RecordingRelay::fromRouter);
    connect(m_router, &QTcpSocket::disconnected, this, &RecordingRelay::routerGone);
    m_router->connectToHost(QHostAddress::LocalHost, m_routerPort);
}

void RecordingRelay::fromClient()
{
    const QByteArray bytes = m_client->readAll();
    // An unchanged output length means the router said nothing in between: 3 bytes and then 5,
    // both at length 40, become one chunk of 8.
    if (!m_chunks.empty() && m_chunks.back().routerBytesBefore == m_routerOutput.size())
        m_chunks.back().bytes += bytes;
    else
        m_chunks.push_back({ m_routerOutput.size(), bytes });
    if (m_router->state() == QAbstractSocket::ConnectedState)
        m_router->write(bytes);
    else
        m_toRouter += bytes;
}

void RecordingRelay::fromRouter()
{
    const QByteArray bytes = m_router->readAll();
    m_routerOutput += bytes;
    if (m_client)
        m_client->write(bytes);
}

void RecordingRelay::routerGone()
{
    // Bytes still unread are passed on before the flag is set and the client closed, so they are
    // in m_routerOutput by then.
    fromRouter();
    m_routerClosed = true;
    if (m_client)
        m_client->disconnectFromHost();
}
