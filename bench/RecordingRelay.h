#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <vector>

/// What a client sent in one go, and how much of the router's output it had been given by then.
struct RecordedChunk
{
    qsizetype routerBytesBefore = 0;
    QByteArray bytes;
};

/// A loopback relay between one client and the emulator that records the client's bytes, each piece with the
/// length of the router's output that had passed to the client when it arrived. Used once, outside any timing, to
/// learn what a replay must send and when.
class RecordingRelay : public QObject
{
    Q_OBJECT

public:
    explicit RecordingRelay(quint16 routerPort, QObject *parent = nullptr);

    /// Listens on 127.0.0.1 on a port the system picks.
    bool listen();
    quint16 port() const { return m_server.serverPort(); }

    /// The client's bytes in order; pieces read while no router output came between them are joined.
    const std::vector<RecordedChunk> &chunks() const { return m_chunks; }
    /// Everything the router sent to the client.
    const QByteArray &routerOutput() const { return m_routerOutput; }
    /// True once the router has closed the relayed connection.
    bool routerClosed() const { return m_routerClosed; }

private:
    void accept();
    void fromClient();
    void fromRouter();
    void routerGone();

    quint16 m_routerPort;
    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
    QPointer<QTcpSocket> m_router;
    QByteArray m_toRouter;
    QByteArray m_routerOutput;
    std::vector<RecordedChunk> m_chunks;
    bool m_routerClosed = false;
};
