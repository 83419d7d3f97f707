/*
 * Relays loopback TCP connections to a router and disturbs each with one fault that follows from a
 * seed. A path accepts clients, draws a fault and hands both to a connection object, which opens
 * its own socket to the router. Bytes read from either side land in a hold buffer per direction,
 * and pump() decides how much of it moves on and fires the fault at its offset. Stall, end and
 * close flags are shared by both directions, and the object deletes itself once both sockets are
 * unconnected. Router trouble is signalled back to the path, whose probe closes and reopens the
 * listener.
 */
#include "FaultProxy.h"

#include <sys/socket.h>

namespace {

// How often a router that refused is tried again, so the listener opens again soon after the router does.
constexpr std::chrono::milliseconds kProbeInterval { 50 };

} // namespace

const char *Fault::name(Kind kind)
{
    switch (kind) {
    case Kind::Pass:
        return "pass";
    case Kind::ResetUp:
        return "reset-up";
    case Kind::ResetDown:
        return "reset-down";
    case Kind::Stall:
        return "stall";
    case Kind::Slow:
        return "slow";
    case Kind::CutBefore:
        return "cut-before";
    case Kind::CutAfter:
        return "cut-after";
    }
    // Reached only by a value outside the enumerators; without a default label a compiler can warn
    // when a new kind is left out above.
    return "?";
}

// The order of the draws is part of the result: direction, offset, roll, then what the kind itself
// needs. A draw added or moved changes the faults that a known seed gives.
Fault drawFault(std::uint64_t seed, int path, int connection, const FaultMix &mix)
{
    // seed_seq keeps 32 bits of each value, so the seed goes in as two halves.
    std::seed_seq sequence { std::uint32_t(seed), std::uint32_t(seed >> 32), std::uint32_t(path),
                             std::uint32_t(connection) };
    std::mt19937_64 random(sequence);
    // Draws from 0 to bound - 1. A bound below 1 counts as 1 and gives 0, which keeps the
    // distribution's range valid.
    const auto below = [&random](std::int64_t bound) {
        return std::uniform_int_distribution<std::int64_t>(0, std::max<std::int64_t>(bound, 1) - 1)(random);
    };
    Fault fault;
    fault.direction = below(2) == 0 ? Fault::Up : Fault::Down;
    fault.offset = below(fault.direction == Fault::Up ? mix.upBytes : mix.downBytes);
    // Of 100 rolls, 0-34 pass (35%), 35-64 reset (30%), 65-84 stall (20%) and 85-99 are slow
    // (15%).
    const std::int64_t roll = below(100);
    if (roll < 35) {
        fault.kind = Fault::Kind::Pass;
        fault.offset = 0;
    } else if (roll < 65) {
        fault.kind = fault.direction == Fault::Up ? Fault::Kind::ResetUp : Fault::Kind::ResetDown;
    } else if (roll < 85) {
        fault.kind = Fault::Kind::Stall;
        // Half are over in a few seconds, within every limit of the program; half outlast them.
        const std::int64_t longMs = mix.longStall.count();
        // A short stall lasts 500 to 4999 ms. With longStall at 40000 a long one lasts 30000 +
        // 0..9999, so 30000 to 39999 ms.
        fault.stall = std::chrono::milliseconds(below(2) == 0 ? 500 + below(4500) : longMs * 3 / 4 + below(longMs / 4));
    } else {
        fault.kind = Fault::Kind::Slow;
        // Slow from the start half the time, so the greeting and the login prompts arrive a byte at a time too.
        if (below(2) == 0)
            fault.offset = 0;
        fault.pace = std::chrono::milliseconds(1 + below(4));
    }
    return fault;
}

Fault drawCut(std::uint64_t seed, int path, int connection, Fault::Kind kind, const QByteArray &marker)
{
    // Apart from drawFault's sequence, so that a path's cuts do not follow its drawn faults.
    std::seed_seq sequence { std::uint32_t(seed), std::uint32_t(seed >> 32), std::uint32_t(path),
                             std::uint32_t(connection), std::uint32_t(kind) };
    std::mt19937_64 random(sequence);
    Fault fault;
    fault.kind = kind;
    fault.direction = Fault::Up;
    // Only a distance from the marker so far; placeCut() replaces it with a position in the
    // client's stream.
    fault.offset = std::uniform_int_distribution<std::int64_t>(0, 4)(random);
    fault.marker = marker;
    return fault;
}

FaultyConnection::FaultyConnection(QTcpSocket *client, quint16 routerPort, Fault fault, bool closeWhenRefused,
                                   std::function<void(const QByteArray &)> log, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_router(new QTcpSocket(this))
    , m_fault(fault)
    , m_log(std::move(log))
    , m_closeWhenRefused(closeWhenRefused)
{
    // A socket from nextPendingConnection() is a child of the server; from here it lives and dies
    // with this object.
    client->setParent(this);
    m_stallTimer.setSingleShot(true);
    // The stall held both directions, and bytes already read bring no further readyRead, so both
    // have to be pumped here.
    connect(&m_stallTimer, &QTimer::timeout, this, [this] {
        m_stalled = false;
        pump(Fault::Up);
        pump(Fault::Down);
    });
    for (const Fault::Direction direction : { Fault::Up, Fault::Down }) {
        m_paceTimers[direction].setInterval(m_fault.pace);
        connect(&m_paceTimers[direction], &QTimer::timeout, this, [this, direction] { pump(direction); });
    }

    connect(m_client, &QTcpSocket::readyRead, this, [this] {
        const QByteArray bytes = m_client->readAll();
        m_held[Fault::Up] += bytes;
        // The marker may be split over several reads, and its start may have passed already, so
        // the search needs the whole stream and not just the held bytes.
        if (m_fault.kind == Fault::Kind::CutBefore || m_fault.kind == Fault::Kind::CutAfter)
            m_upStream += bytes;
        pump(Fault::Up);
    });
    connect(m_client, &QTcpSocket::disconnected, this, [this] { closed(Fault::Up); });
    // Client bytes that came while the router was still connecting were held by pump(); they start
    // to move here.
    connect(m_router, &QTcpSocket::connected, this, [this] {
        m_routerConnected = true;
        pump(Fault::Up);
    });
    connect(m_router, &QTcpSocket::readyRead, this, [this] {
        m_held[Fault::Down] += m_router->readAll();
        pump(Fault::Down);
    });
    // Asked before closed(), which may set the flag itself. Ends that this object brought about
    // must not set off a probe of the router.
    connect(m_router, &QTcpSocket::disconnected, this, [this] {
        if (!m_closingOurselves)
            emit routerClosed();
        closed(Fault::Down);
    });
    // Matters only for a connection that never came up; the end of an established one arrives
    // through disconnected.
    connect(m_router, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (m_routerConnected)
            return;
        // Refused, as a router that reboots does: the client is refused too, as far as a proxy can.
        if (error == QAbstractSocket::ConnectionRefusedError)
            emit routerRefused();
        m_refused = true;
        if (m_closeWhenRefused && m_client) {
            // Taken, then closed with a FIN: the client sees its connection end, not a refusal.
            m_ended = true;
            m_closingOurselves = true;
            m_client->disconnectFromHost();
            endIfDone();
            return;
        }
        reset();
    });
    // Started last, when every handler above is in place.
    m_router->connectToHost(QHostAddress::LocalHost, routerPort);
}

QTcpSocket *FaultyConnection::from(Fault::Direction direction) const
{
    return direction == Fault::Up ? m_client : m_router;
}

QTcpSocket *FaultyConnection::to(Fault::Direction direction) const
{
    return direction == Fault::Up ? m_router : m_client;
}

// m_passed counts what left the hold buffer, whether written or dropped. When the target is gone
// the bytes are discarded, so the buffer still empties and the close can follow.
void FaultyConnection::pass(Fault::Direction direction, std::int64_t count)
{
    QTcpSocket *target = to(direction);
    const QByteArray bytes = m_held[direction].left(count);
    m_held[direction].remove(0, bytes.size());
    m_passed[direction] += bytes.size();
    if (target && target->state() == QAbstractSocket::ConnectedState) {
        target->write(bytes);
        // Hands the bytes to the system now: an abort() right after would throw away what is still
        // in Qt's write buffer.
        target->flush();
    }
}

// Turns the drawn distance into a count of client bytes to let through. With the 12-byte "nvram
// commit" at position 100, CutBefore and a distance of 3 give 97. CutAfter with a distance of 2
// finds the line end at 112 and gives 113 + 2 = 115.
void FaultyConnection::placeCut()
{
    const qsizetype at = m_upStream.indexOf(m_fault.marker);
    if (at < 0)
        return;
    std::int64_t cut = 0;
    if (m_fault.kind == Fault::Kind::CutBefore) {
        cut = at - m_fault.offset;
    } else {
        qsizetype end = at + m_fault.marker.size();
        while (end < m_upStream.size() && m_upStream[end] != '\r' && m_upStream[end] != '\n')
            ++end;
        // The line's end has not come yet. The cut stays unplaced and the next pump() searches
        // again.
        if (end >= m_upStream.size())
            return;
        cut = end + 1 + m_fault.offset;
    }
    // What has passed has passed: a cut drawn before it comes at once.
    m_fault.offset = std::max(cut, m_passed[Fault::Up]);
    m_cutPlaced = true;
}

// With marker "nvram commit", distance 3 and "abcdefnvr" held, "nvr" may begin the marker, so 9 -
// 3 - 3 = 3 bytes pass and "defnvr" stays. The result is 0 when the bytes before the begun marker
// have gone already.
std::int64_t FaultyConnection::passableBeforeMarker() const
{
    const QByteArray &held = m_held[Fault::Up];
    // The longest end of the stream that begins the marker.
    qsizetype begun = std::min<qsizetype>(m_fault.marker.size() - 1, m_upStream.size());
    while (begun > 0 && !m_fault.marker.startsWith(m_upStream.right(begun)))
        --begun;
    if (begun == 0)
        return held.size();
    return std::max<std::int64_t>(0, held.size() - begun - m_fault.offset);
}

// The gate for all relayed bytes, called after whatever may let some move: a read, a connect, a
// close or a timer. It places a cut if one is due, fires the fault at its offset, relays what may
// go and then hands on a close. Bytes stay held while a stall lasts, and those going up also until
// the router is connected.
void FaultyConnection::pump(Fault::Direction direction)
{
    if (m_ended || m_stalled || (direction == Fault::Up && !m_routerConnected))
        return;
    QByteArray &held = m_held[direction];
    const bool cut = m_fault.kind == Fault::Kind::CutBefore || m_fault.kind == Fault::Kind::CutAfter;
    bool undecided = false;
    if (cut && direction == Fault::Up && !m_fired && !m_cutPlaced) {
        placeCut();
        undecided = !m_cutPlaced;
    }
    // The two resets and the cuts fix their own direction by kind; stall and slow go by the one
    // drawn.
    const bool faultHere = !undecided && !m_fired && m_fault.kind != Fault::Kind::Pass
        && (m_fault.kind == Fault::Kind::ResetUp || cut  ? direction == Fault::Up
                : m_fault.kind == Fault::Kind::ResetDown ? direction == Fault::Down
                                                         : direction == m_fault.direction);
    // With offset 1000, 900 passed and 300 held, 100 more pass and the fault fires. The other 200
    // are dropped by a reset, wait out a stall or trickle when slow. Everything held passes before
    // the offset is reached, so the count is never negative.
    if (faultHere && m_passed[direction] + held.size() >= m_fault.offset) {
        pass(direction, m_fault.offset - m_passed[direction]);
        m_fired = true;
        switch (m_fault.kind) {
        case Fault::Kind::ResetUp:
        case Fault::Kind::ResetDown:
        case Fault::Kind::CutBefore:
        case Fault::Kind::CutAfter:
            reset();
            return;
        case Fault::Kind::Stall:
            // Tested at the top for both directions, so the opposite one stops too. m_fired keeps
            // the fault from firing again when the timer pumps.
            m_stalled = true;
            m_stallTimer.start(m_fault.stall);
            return;
        case Fault::Kind::Slow:
        case Fault::Kind::Pass:
            break;
        }
    }
    if (undecided) {
        // Where the cut falls is not known yet: what it cannot fall on passes. That is everything before a cut after
        // the marker's line, and everything once the client has closed, as no marker can follow.
        pass(direction,
             m_fault.kind == Fault::Kind::CutAfter || m_sourceClosed[direction] ? held.size() : passableBeforeMarker());
    } else if (m_fired && m_fault.kind == Fault::Kind::Slow && direction == m_fault.direction) {
        // One byte a tick: the other end gets the stream cut into single bytes, whatever the sender's pieces were.
        if (!held.isEmpty()) {
            // The first byte goes at once; the timer then moves the rest until the buffer is
            // empty.
            pass(direction, 1);
            if (!m_paceTimers[direction].isActive())
                m_paceTimers[direction].start();
            // Leaves before the close below, which must wait for the last byte.
            if (!held.isEmpty())
                return;
        }
        m_paceTimers[direction].stop();
    } else {
        pass(direction, held.size());
    }
    if (held.isEmpty() && m_sourceClosed[direction]) {
        // What the side sent has passed: its close follows it.
        if (QTcpSocket *target = to(direction)) {
            // Set before the call, so that the router's disconnected signal is not taken for a
            // close of its own.
            m_closingOurselves = true;
            target->disconnectFromHost();
        }
    }
    endIfDone();
}

// m_ended comes first because abort() can emit disconnected before it returns, which leads back
// through closed() into pump(). There the flag stops any further relaying.
void FaultyConnection::reset()
{
    m_ended = true;
    for (QTcpSocket *socket : { m_client.data(), m_router.data() }) {
        if (!socket || socket->socketDescriptor() < 0)
            continue;
        // Closing with a zero linger time sends RST instead of FIN.
        const linger zero { 1, 0 };
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &zero, sizeof zero);
    }
    m_closingOurselves = true;
    if (m_client)
        m_client->abort();
    if (m_router)
        m_router->abort();
    endIfDone();
}

// The close is only noted here. If bytes are still held by a stall, a slow pace or an unfinished
// connect, a later pump() hands it on after them.
void FaultyConnection::closed(Fault::Direction from)
{
    m_sourceClosed[from] = true;
    pump(from);
    endIfDone();
}

// May run several times for one end, as reset() gets here through the signals of its sockets and
// again directly. Clearing m_log keeps it to one line, and deleteLater() lets the handlers on the
// stack finish.
void FaultyConnection::endIfDone()
{
    const auto gone
        = [](QTcpSocket *socket) { return !socket || socket->state() == QAbstractSocket::UnconnectedState; };
    if (!gone(m_client) || !gone(m_router))
        return;
    if (m_log && m_refused) {
        m_log(m_closeWhenRefused ? "accepted-closed" : "refused");
        m_log = nullptr;
    } else if (m_log) {
        // For a cut, the offset is the position in the client's stream once placed, and the drawn
        // distance if the marker never came. fired=0 means the connection ended before its fault
        // was reached.
        m_log(QByteArray(Fault::name(m_fault.kind)) + " offset=" + QByteArray::number(qint64(m_fault.offset))
              + " dir=" + (m_fault.direction == Fault::Up ? "up" : "down")
              + " stall=" + QByteArray::number(qint64(m_fault.stall.count()))
              + " pace=" + QByteArray::number(qint64(m_fault.pace.count())) + " fired=" + (m_fired ? "1" : "0")
              + " up=" + QByteArray::number(qint64(m_passed[Fault::Up]))
              + " down=" + QByteArray::number(qint64(m_passed[Fault::Down])));
        m_log = nullptr;
    }
    m_stallTimer.stop();
    m_paceTimers[Fault::Up].stop();
    m_paceTimers[Fault::Down].stop();
    deleteLater();
}

FaultPath::FaultPath(int index, quint16 routerPort, std::uint64_t seed, FaultMix mix, PathOptions options,
                     std::function<void(const QByteArray &)> log, QObject *parent)
    : QObject(parent)
    , m_index(index)
    , m_routerPort(routerPort)
    , m_seed(seed)
    , m_mix(mix)
    , m_options(std::move(options))
    , m_log(std::move(log))
{
    connect(&m_server, &QTcpServer::newConnection, this, &FaultPath::accept);
    m_probeTimer.setSingleShot(true);
    m_probeTimer.setInterval(kProbeInterval);
    connect(&m_probeTimer, &QTimer::timeout, this, &FaultPath::probe);
}

bool FaultPath::listen()
{
    // m_port is 0 the first time, so the system picks one. It is kept for later calls, which
    // reopen the same port for clients that know it.
    if (!m_server.listen(QHostAddress::LocalHost, m_port))
        return false;
    m_port = m_server.serverPort();
    return true;
}

void FaultPath::accept()
{
    // One signal may stand for several waiting clients, so the queue is emptied.
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        // The number goes into the draw, so a client's fault depends on its place in the order of
        // acceptance.
        const int number = m_connections++;
        // A cut wins over clean; a default Fault is Pass.
        const Fault fault = m_options.cut != Fault::Kind::Pass
            ? drawCut(m_seed, m_index, number, m_options.cut, m_options.cutMarker)
            : m_options.clean ? Fault {}
                              : drawFault(m_seed, m_index, number, m_mix);
        const QByteArray prefix = "path=" + QByteArray::number(m_index) + " conn=" + QByteArray::number(number) + " ";
        auto *connection = new FaultyConnection(
            client, m_routerPort, fault, m_options.acceptWhileDown,
            [this, prefix](const QByteArray &line) { m_log(prefix + line); }, this);
        connect(connection, &FaultyConnection::routerRefused, this, &FaultPath::probe);
        connect(connection, &FaultyConnection::routerClosed, this, &FaultPath::probe);
    }
}

void FaultPath::probe()
{
    // Connections and the timer may all ask at once; one probe answers for them.
    if (m_probe)
        return;
    QTcpSocket *probe = new QTcpSocket(this);
    m_probe = probe;
    // True only for the first signal of the current probe, so a later one cannot act twice. The
    // socket is in the middle of its own signal here, hence deleteLater().
    const auto over = [this, probe] {
        if (m_probe != probe)
            return false;
        m_probe = nullptr;
        probe->deleteLater();
        return true;
    };
    connect(probe, &QTcpSocket::connected, this, [this, probe, over] {
        if (!over())
            return;
        probe->abort();
        if (!m_server.isListening()) {
            if (listen()) {
                m_log("path=" + QByteArray::number(m_index) + " up");
            } else {
                // The port could not be taken again; another probe after the interval retries it.
                m_probeTimer.start();
            }
        }
    });
    connect(probe, &QTcpSocket::errorOccurred, this, [this, over] {
        if (!over())
            return;
        // A path that takes connections while the router is down stays open; there is nothing to wait for.
        if (m_options.acceptWhileDown)
            return;
        // Any failed probe counts as down, not just a refusal. Closing the listener leaves relayed
        // connections alone, and "down" is logged once, as later failures find it closed.
        if (m_server.isListening()) {
            m_server.close();
            m_log("path=" + QByteArray::number(m_index) + " down");
        }
        m_probeTimer.start();
    });
    probe->connectToHost(QHostAddress::LocalHost, m_routerPort);
}
