#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>

/// The one fault a relayed connection gets, drawn when it is accepted.
struct Fault
{
    enum class Kind {
        Pass, ///< every byte passes as it came
        ResetUp, ///< after `offset` bytes from the client, both ends are reset (RST)
        ResetDown, ///< after `offset` bytes from the router, both ends are reset
        Stall, ///< after `offset` bytes in `direction`, nothing passes either way for `stall`
        Slow, ///< from `offset` bytes in `direction` on, one byte at a time, every `pace`
        CutBefore, ///< both ends are reset once the bytes from the client reach `offset` bytes before the first
                   ///< `marker` they hold (at once when those have passed already)
        CutAfter, ///< both ends are reset once the bytes from the client reach `offset` bytes past the end of the
                  ///< line that holds the first `marker` (its CR or LF included)
    };
    enum Direction { Up, Down }; ///< client to router, router to client

    Kind kind = Kind::Pass;
    Direction direction = Up;
    std::int64_t offset = 0;
    std::chrono::milliseconds stall { 0 };
    std::chrono::milliseconds pace { 0 };
    QByteArray marker;

    /// The name the log gives the kind: "pass", "reset-up", "reset-down", "stall", "slow", "cut-before",
    /// "cut-after".
    static const char *name(Kind kind);
};

/// What one router's path does beyond the drawn faults.
struct PathOptions
{
    /// While the router refuses connections (it is rebooting), the path still takes them and then closes them, as a
    /// forwarding box or a NAT in front of it does, instead of refusing them too.
    bool acceptWhileDown = false;
    /// Connections are given no drawn fault: they pass clean, but for a cut.
    bool clean = false;
    /// Every connection is cut at `cutMarker` (CutBefore or CutAfter, a few bytes either way as the seed draws
    /// them) instead of being given a drawn fault; Pass for the drawn faults.
    Fault::Kind cut = Fault::Kind::Pass;
    QByteArray cutMarker = "nvram commit";
};

/// How faults are drawn.
struct FaultMix
{
    std::int64_t upBytes = 4000; ///< offsets toward the router are drawn below this
    std::int64_t downBytes = 12000; ///< offsets toward the client are drawn below this
    std::chrono::milliseconds longStall { 40000 }; ///< a long stall lasts 3/4 of this up to all of it
};

/// Draws the fault of connection `connection` to router `path` from `seed`: the same three give the same fault.
Fault drawFault(std::uint64_t seed, int path, int connection, const FaultMix &mix);

/// The cut of `kind` (CutBefore, CutAfter) at `marker` for connection `connection` to router `path`: its distance
/// from the marker's start or its line's end, 0 to 4 bytes, drawn from `seed`.
Fault drawCut(std::uint64_t seed, int path, int connection, Fault::Kind kind, const QByteArray &marker);

/// One relayed connection: the client's socket, one to the router, and the fault between them. Everything the one
/// side sends reaches the other in order unless a reset comes first; a side that closes is closed on the other once
/// what it sent has passed, as a network path does. Deletes itself when both ends are closed.
class FaultyConnection : public QObject
{
    Q_OBJECT

public:
    /// Logs one line through `log` when it ends: the fault, whether it came into effect, the bytes each way.
    /// `closeWhenRefused`: a router that refuses gets the client's connection closed (FIN), not reset.
    FaultyConnection(QTcpSocket *client, quint16 routerPort, Fault fault, bool closeWhenRefused,
                     std::function<void(const QByteArray &)> log, QObject *parent);

signals:
    /// The router refused the connection: the client was reset.
    void routerRefused();
    /// The router closed the connection of its own accord (a reboot closes every session).
    void routerClosed();

private:
    void pump(Fault::Direction direction);
    /// Passes up to `count` bytes held for `direction` and counts them.
    void pass(Fault::Direction direction, std::int64_t count);
    void reset();
    /// For a cut at the marker: where the bytes up are to be reset, once the bytes received show it.
    void placeCut();
    /// For a cut before the marker not yet placed: how many of the held bytes up may pass, keeping back a start of
    /// the marker at their end and the bytes before it the cut may fall on.
    std::int64_t passableBeforeMarker() const;
    void closed(Fault::Direction from);
    void endIfDone();
    QTcpSocket *from(Fault::Direction direction) const;
    QTcpSocket *to(Fault::Direction direction) const;

    QPointer<QTcpSocket> m_client;
    QPointer<QTcpSocket> m_router;
    Fault m_fault;
    std::function<void(const QByteArray &)> m_log;
    std::array<QByteArray, 2> m_held;
    std::array<std::int64_t, 2> m_passed { 0, 0 };
    std::array<bool, 2> m_sourceClosed { false, false };
    bool m_routerConnected = false;
    bool m_fired = false;
    bool m_stalled = false;
    bool m_ended = false;
    bool m_closingOurselves = false;
    bool m_refused = false;
    bool m_closeWhenRefused = false;
    bool m_cutPlaced = false;
    QByteArray m_upStream; // every byte from the client, for a cut at the marker
    QTimer m_stallTimer;
    std::array<QTimer, 2> m_paceTimers;
};

/// A loopback listener in front of one router. While the router refuses connections (it is rebooting), the listener
/// is closed too, so that a client sees the refusal as it would on a direct path; it listens again on the same port
/// once a probe reaches the router. With PathOptions::acceptWhileDown it stays open, and each connection the router
/// refuses is closed after it was taken.
class FaultPath : public QObject
{
    Q_OBJECT

public:
    FaultPath(int index, quint16 routerPort, std::uint64_t seed, FaultMix mix, PathOptions options,
              std::function<void(const QByteArray &)> log, QObject *parent = nullptr);

    bool listen();
    quint16 port() const { return m_port; }

private:
    void accept();
    /// The router may be down: probe it, and stop listening while it refuses.
    void probe();

    int m_index;
    quint16 m_routerPort;
    quint16 m_port = 0;
    std::uint64_t m_seed;
    FaultMix m_mix;
    PathOptions m_options;
    std::function<void(const QByteArray &)> m_log;
    QTcpServer m_server;
    QTimer m_probeTimer;
    QPointer<QTcpSocket> m_probe;
    int m_connections = 0;
};
