#pragma once

#include "TelnetCodec.h"

#include <QAbstractSocket>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <string>

class QTcpSocket;

/// A telnet client on the caller's thread (the window's tnGate): a QTcpSocket that never blocks, a TelnetCodec that
/// answers the option negotiation by itself, and deliveries of the received text handed over one at a time.
class TelnetClient : public QObject
{
    Q_OBJECT

public:
    /// The most bytes read from the socket for one delivery, and the most the socket buffers on its own; whatever
    /// is beyond waits in the system's socket buffer, so a flood cannot grow memory without bound.
    static constexpr qint64 kMaxDelivery = 64 * 1024;

    explicit TelnetClient(QObject *parent = nullptr);
    ~TelnetClient() override;

    /// The most bytes left unwritten while writes are not waited for; beyond it the router is taken to have stopped
    /// reading and the connection is closed.
    static constexpr qint64 kMaxUnwritten = 1024 * 1024;

    void setHost(const QString &host) { m_host = host; }
    QString host() const { return m_host; }
    void setPort(quint16 port) { m_port = port; }
    quint16 port() const { return m_port; }

    /// Starts connecting to host():port(). Returns false, and starts nothing, while a connection is open or being
    /// made. Otherwise connectFinished() follows once the attempt has ended; no time-out of its own applies.
    bool connectToRouter();

    /// True while the connection is open and the router has not closed or reset it.
    bool connected() const;

    /// Why the last connect attempt failed, and the system's words for it.
    QAbstractSocket::SocketError connectError() const { return m_connectError; }
    QString connectErrorString() const { return m_connectErrorString; }

    /// Hands one character to the connection; it goes out on the next flush(). A 0xFF is doubled (RFC 854); a CR
    /// goes out as CR LF until any telnet command has been received since this client was created or last told to
    /// disconnect, and as CR alone afterwards. Does nothing when not connected.
    void sendCh(char ch);

    /// Writes every character handed over since the last flush in one socket write, after checking that the router
    /// had not closed the connection before. Returns false (and drops the characters) when the connection is gone
    /// or the write fails; true when there was nothing to write on an open connection, or all of it was written.
    /// While the system cannot take the bytes it waits for the router to read them (user input waits meanwhile);
    /// a router that stops reading but keeps sending until everything the client holds unread is full could never
    /// be written to, and the connection is closed then, which ends the wait with false.
    bool flush();

    /// With false, flush() never waits: it hands the bytes to the socket and returns true while the connection is
    /// open; they leave as the event loop runs (see bytesToWrite()). For a program that drives many connections on
    /// one event loop, where a wait for one router would hold up every other. True (waiting) by default.
    void setWaitForWrites(bool wait) { m_waitForWrites = wait; }

    /// Bytes handed to the socket that have not yet been handed to the system.
    qint64 bytesToWrite() const;

    /// True when every byte handed to the connection since it was made has been taken by the system, none dropped
    /// by a close or an error first. Stays true after the router closes a connection that had taken them all (a
    /// reboot right after the last line), which connected() cannot tell.
    bool everythingWritten() const { return !m_unwrittenLost && bytesToWrite() == 0; }

    /// Bytes handed to the system that the router has not acknowledged yet (0 when the system cannot tell). A close
    /// while the router still has unread data on its way could reset the connection and lose them.
    std::size_t unacknowledgedBytes() const;

    /// Closes the connection if open, without any notification. Characters not yet flushed are dropped.
    void close();

    /// Closes the connection if open, forgets that telnet commands were seen (the CR rule starts afresh) and raises
    /// disconnectedByClient() once per call.
    void disconnectFromRouter();

    /// True once any telnet command has been received since creation or the last disconnectFromRouter().
    bool telnetCommandSeen() const { return m_commandSeen; }

    /// Received bytes not yet delivered (held by the client and by its socket; at most twice kMaxDelivery). For
    /// tests and measurements.
    std::size_t pendingInput() const;

    /// Bytes the codec holds for an unfinished subnegotiation (at most TelnetCodec::kMaxSubnegotiation). For tests
    /// and measurements.
    std::size_t codecBufferedBytes() const { return m_codec ? m_codec->bufferedBytes() : 0; }

    /// Number of socket writes made so far (negotiation answers included); for measurements.
    quint64 writeCount() const { return m_writeCount; }

signals:
    /// The attempt started by connectToRouter() has ended.
    void connectFinished(bool ok);

    /// One delivery of received text, telnet commands removed (empty when only commands arrived). The next delivery
    /// is not emitted before every slot has returned, even when a slot runs a nested event loop (a modal box):
    /// what arrives meanwhile is delivered together afterwards.
    void dataAvailable(const std::string &received);

    /// Raised by disconnectFromRouter() only; a close by the router raises closedByRouter().
    void disconnectedByClient();

    /// The router closed or reset the open connection. Raised once, after the deliveries of what it sent before;
    /// never for a close made by this side.
    void closedByRouter();

private:
    void onConnected();
    void onErrorOccurred();
    void onReadyRead();
    void onDisconnected();
    void onClosedByPeer();
    void noteUnwrittenLost();
    void pull();
    void deliverAll();
    bool peerGone() const;
    enum class WriteMode { Wait, Background };
    bool writeNow(const std::string &bytes, WriteMode mode);
    void dropSocket();
    void giveUp(QTcpSocket &socket);

    /// Where the connection stands; one value, so no two facts about it can disagree.
    enum class State {
        Idle, ///< No connection and none being made (also after an attempt failed, or a close by the client).
        ConnectCall, ///< An attempt is being made and QTcpSocket::connectToHost() has not returned yet.
        Connecting, ///< An attempt is being made; connectFinished() follows.
        Open, ///< Connected, as far as the socket's signals have told.
        ClosedByRouter, ///< The router closed or reset the open connection; what arrived before is still delivered,
                        ///< and closedByRouter() follows the last delivery.
        Closed, ///< The connection ended and nothing more is due: the router's close was reported, or the client
                ///< gave up on it.
    };
    bool connecting() const { return m_state == State::ConnectCall || m_state == State::Connecting; }

    QString m_host;
    quint16 m_port = 23;
    QPointer<QTcpSocket> m_socket;
    std::unique_ptr<TelnetCodec> m_codec;
    std::string m_inbox;
    std::string m_outbox;
    State m_state = State::Idle;
    quint64 m_attempt = 0;
    bool m_delivering = false;
    bool m_commandSeen = false;
    bool m_waitForWrites = true;
    bool m_unwrittenLost = false; ///< the connection ended while bytes handed to it were still unwritten
    QAbstractSocket::SocketError m_connectError = QAbstractSocket::UnknownSocketError;
    QString m_connectErrorString;
    quint64 m_writeCount = 0;
};
