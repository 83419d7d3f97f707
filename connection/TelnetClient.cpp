#include "TelnetClient.h"

#include "SocketProbe.h"

#include <QEventLoop>
#include <QTcpSocket>

TelnetClient::TelnetClient(QObject *parent)
    : QObject(parent)
{
}

TelnetClient::~TelnetClient()
{
    dropSocket();
}

bool TelnetClient::connectToRouter()
{
    if (connecting() || connected())
        return false;
    dropSocket();
    m_socket = new QTcpSocket(this);
    // Bounds what Qt buffers on its own; beyond it TCP flow control holds the router back.
    m_socket->setReadBufferSize(kMaxDelivery);
    m_codec = std::make_unique<TelnetCodec>();
    m_connectError = QAbstractSocket::UnknownSocketError;
    m_connectErrorString.clear();
    ++m_attempt;
    connect(m_socket, &QTcpSocket::connected, this, &TelnetClient::onConnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &TelnetClient::onErrorOccurred);
    connect(m_socket, &QTcpSocket::readyRead, this, &TelnetClient::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &TelnetClient::onDisconnected);
    m_state = State::ConnectCall;
    m_socket->connectToHost(m_host, m_port);
    // The attempt may have ended inside the call (then the state says how); otherwise it goes on.
    if (m_state == State::ConnectCall)
        m_state = State::Connecting;
    return true;
}

bool TelnetClient::connected() const
{
    return !peerGone();
}

void TelnetClient::sendCh(char ch)
{
    if (!m_socket || m_state != State::Open || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    TelnetCodec::encode(ch, m_outbox);
    // RFC 854 asks for CR LF (or CR NUL) for a bare CR; once the server has shown it speaks telnet, a router's shell
    // is known to take CR alone, and before that CR LF suits a plain TCP service as well.
    if (ch == '\r' && !m_commandSeen)
        m_outbox.push_back('\n');
}

bool TelnetClient::flush()
{
    if (m_outbox.empty())
        return connected();
    std::string bytes;
    bytes.swap(m_outbox);
    // A router that closed or reset the connection before this write is gone: its bytes would reach no one even if
    // the system accepted them.
    if (peerGone())
        return false;
    return writeNow(bytes, WriteMode::Wait);
}

void TelnetClient::close()
{
    dropSocket();
}

void TelnetClient::disconnectFromRouter()
{
    dropSocket();
    m_commandSeen = false;
    emit disconnectedByClient();
}

std::size_t TelnetClient::pendingInput() const
{
    const qint64 buffered = m_socket ? m_socket->bytesAvailable() : 0;
    return m_inbox.size() + static_cast<std::size_t>(buffered);
}

qint64 TelnetClient::bytesToWrite() const
{
    return m_socket ? m_socket->bytesToWrite() : 0;
}

std::size_t TelnetClient::unacknowledgedBytes() const
{
    if (!m_socket || m_socket->socketDescriptor() < 0)
        return 0;
    return socketUnacknowledgedBytes(static_cast<NativeSocket>(m_socket->socketDescriptor()));
}

void TelnetClient::onConnected()
{
    m_state = State::Open;
    emit connectFinished(true);
}

void TelnetClient::onErrorOccurred()
{
    if (!connecting()) {
        // Any error on an open connection ends it (Qt closes the socket); what was received is still delivered.
        onClosedByPeer();
        return;
    }
    m_connectError = m_socket->error();
    m_connectErrorString = m_socket->errorString();
    const bool inCall = m_state == State::ConnectCall;
    m_state = State::Idle;
    if (inCall) {
        // The attempt failed inside connectToHost(): report it once the caller has returned, as for any other end.
        QMetaObject::invokeMethod(
            this,
            [this, attempt = m_attempt] {
                if (attempt == m_attempt)
                    emit connectFinished(false);
            },
            Qt::QueuedConnection);
        return;
    }
    emit connectFinished(false);
}

void TelnetClient::onReadyRead()
{
    pull();
    // A nested event loop inside a slot (a modal box) may land here too (the socket's disconnected() or error
    // signal): the bytes wait in the inbox and go out with the next delivery once the slot has returned.
    if (!m_delivering)
        deliverAll();
}

void TelnetClient::onDisconnected()
{
    onClosedByPeer();
}

void TelnetClient::onClosedByPeer()
{
    // A connection the client gave up on is Closed already: that close is not the router's.
    if (m_state == State::Open)
        m_state = State::ClosedByRouter;
    else if (m_state != State::ClosedByRouter)
        m_state = State::Closed;
    noteUnwrittenLost();
    // The report follows the last delivery, from whichever delivery loop runs the end.
    onReadyRead();
}

void TelnetClient::noteUnwrittenLost()
{
    // Called before the socket drops its buffers: what it still holds will never reach the router.
    if (m_socket && m_socket->bytesToWrite() > 0)
        m_unwrittenLost = true;
}

void TelnetClient::pull()
{
    if (!m_socket)
        return;
    const qint64 room = kMaxDelivery - static_cast<qint64>(m_inbox.size());
    const qint64 available = m_socket->bytesAvailable();
    if (room <= 0 || available <= 0)
        return;
    const QByteArray bytes = m_socket->read(std::min(room, available));
    m_inbox.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void TelnetClient::deliverAll()
{
    const QPointer<TelnetClient> self(this);
    m_delivering = true;
    while (!m_inbox.empty() && m_codec) {
        std::string raw;
        raw.swap(m_inbox);
        std::string text;
        std::string replies;
        m_codec->receive(raw, text, replies);
        if (m_codec->commandSeen())
            m_commandSeen = true;
        if (!replies.empty() && connected())
            writeNow(replies, WriteMode::Background);
        emit dataAvailable(text);
        if (!self)
            return;
        if (!m_outbox.empty())
            flush();
        pull();
    }
    m_delivering = false;
    if (m_state == State::ClosedByRouter) {
        m_state = State::Closed;
        emit closedByRouter();
    }
}

bool TelnetClient::peerGone() const
{
    if (!m_socket || m_state != State::Open || m_socket->state() != QAbstractSocket::ConnectedState)
        return true;
    const qintptr descriptor = m_socket->socketDescriptor();
    if (descriptor == -1)
        return true;
    // Qt learns of a close only when it next reads; the system knows already.
    return probePeer(static_cast<NativeSocket>(descriptor)) == PeerState::Closed;
}

bool TelnetClient::writeNow(const std::string &bytes, WriteMode mode)
{
    const QPointer<QTcpSocket> socket = m_socket;
    if (!socket)
        return false;
    const auto size = static_cast<qint64>(bytes.size());
    ++m_writeCount;
    if (socket->write(bytes.data(), size) != size)
        return false;
    socket->flush();
    if (mode == WriteMode::Background || !m_waitForWrites) {
        // Negotiation answers are never waited for; a server that keeps asking but never reads would otherwise grow
        // the write buffer without end.
        if (socket->bytesToWrite() > (mode == WriteMode::Background ? kMaxDelivery : kMaxUnwritten)) {
            giveUp(*socket);
            return false;
        }
        return true;
    }
    if (socket->bytesToWrite() > 0) {
        // The system's send buffer is full: let the event loop write the rest, so whatever follows (a box) comes
        // after the bytes. User input waits as it would behind a modal box; incoming data waits in the socket.
        const QPointer<TelnetClient> self(this);
        QEventLoop loop;
        connect(socket, &QTcpSocket::bytesWritten, &loop, [&loop, socket] {
            if (socket->bytesToWrite() == 0)
                loop.quit();
        });
        connect(socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
        connect(socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
        connect(socket, &QObject::destroyed, &loop, &QEventLoop::quit);
        // Incoming data is taken in meanwhile; readyRead is not raised again while a delivery's slot is running,
        // the channel's signal is.
        connect(socket, &QTcpSocket::channelReadyRead, &loop, [this, socket] {
            pull();
            if (pendingInput() >= 2 * static_cast<std::size_t>(kMaxDelivery)) {
                // The router has not read what the client writes and still sends, so it waits on the client as the
                // client waits on it: neither could ever go on. Closing ends the wait and lets the user in again.
                giveUp(*socket);
            }
        });
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (!self)
            return false;
    }
    return socket && socket->bytesToWrite() == 0 && socket->state() == QAbstractSocket::ConnectedState;
}

void TelnetClient::giveUp(QTcpSocket &socket)
{
    // A close the router made before stays the router's, and is still reported.
    if (m_state != State::ClosedByRouter)
        m_state = State::Closed;
    noteUnwrittenLost();
    socket.abort();
}

void TelnetClient::dropSocket()
{
    m_state = State::Idle;
    m_unwrittenLost = false;
    m_inbox.clear();
    m_outbox.clear();
    if (!m_socket)
        return;
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    // Deleted later: this may run inside one of the socket's own signals.
    socket->deleteLater();
}
