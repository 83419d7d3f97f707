#pragma once

#include "CommandScript.h"
#include "Edition.h"
#include "Limits.h"
#include "RouterAddress.h"
#include "RouterDialogue.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QHostInfo;
class TelnetClient;

/// Why a connect attempt failed.
enum class ConnectFailure {
    InvalidAddress, ///< the text is not "HOST" or "HOST:PORT"
    NameNotFound, ///< the host name did not resolve
    Refused, ///< nothing listens on the port
    Unreachable, ///< no route to the host or its network
    TimedOut, ///< not connected within the connect time-out
    Declined, ///< the public-address check said no; nothing was sent
    Other,
};

/// Hears what a RouterConnection did, on the connection's thread, from the event loop: never from inside a delivery
/// from the socket, so a listener may write files, type (proceed()) or run a modal loop. What the router sent is heard
/// in the order it came: each outcome of the dialogue, then received(), then a close. A call must not destroy the
/// connection (deleteLater() does).
class ConnectionListener : public DialogueListener
{
public:
    /// The attempt started by ConnectRouter() failed. `systemText` is the system's own words for it (empty for
    /// InvalidAddress and Declined). Called just before connectFinished(false).
    virtual void connectFailed(ConnectFailure reason, const QString &systemText) = 0;

    /// The router closed or reset the open connection; `afterGreeting` when its shell had greeted on it. At most
    /// once per connection, after every delivery from it, and never for a close made by this side.
    virtual void closedByRouter(bool afterGreeting) = 0;

    /// The shell did not greet within the greeting limit (RouterConnection::setGreetingTimeout()); the connection
    /// has been closed.
    virtual void greetingTimedOut() { }
};

/// The road from a built script to the router: resolves and connects (within the connect time-out), answers the
/// login prompts and types the script when the shell greets. Reports to its listener and shows nothing itself, so
/// any number of them can share one event loop.
class RouterConnection : public QObject
{
    Q_OBJECT

public:
    /// Decides whether to connect to `address`, which is not on a local network, for the router address `typed`
    /// (as ConnectRouter() got it, surrounding spaces removed), just before that address is tried. True connects;
    /// false ends the attempt (Declined) without trying any further address. Without one, every address is
    /// connected to.
    using PublicAddressCheck = std::function<bool(const QString &typed, const QHostAddress &address)>;
    /// Resolves `host` and calls `done` with the result, at the earliest once the call has returned; nothing after
    /// `context` is gone. The default is QHostInfo::lookupHost().
    using Resolver
        = std::function<void(const QString &host, QObject *context, std::function<void(const QHostInfo &)> done)>;
    /// Starts a connect of `client` to `address`:`port`. The default sets its host and port and calls
    /// connectToRouter(); tests replace it to see where a connect would go.
    using ConnectStep = std::function<void(TelnetClient &client, const QHostAddress &address, quint16 port)>;

    /// `script` and `password` are read when the router's prompts arrive, not at connect time. `password` returns
    /// UTF-8. `listener` must outlive the connection.
    RouterConnection(Edition edition, const CommandScript &script, std::function<std::string()> password,
                     ConnectionListener &listener, QObject *parent = nullptr);
    ~RouterConnection() override;

    /// Connects to `host` ("HOST" or "HOST:PORT"; port 23 when none is given), closing a connection that is still
    /// open first. A host name is resolved once and the connect goes to the addresses found, in order. Returns at
    /// once; connectFinished() follows when the attempt has ended, after the listener heard of a failure.
    void ConnectRouter(const QString &host);
    /// As ConnectRouter(), to an address already read from what the operator `typed` (surrounding spaces removed).
    void connectTo(const RouterAddress &address, const QString &typed);

    /// True from ConnectRouter() until connectFinished().
    bool isConnecting() const;

    /// Gives up the connect under way without telling the listener; connectFinished(false) follows at once. Does
    /// nothing when no connect is under way.
    void abandonConnect();

    /// Types one line followed by CR; does nothing when not connected. Returns false when the line could not be
    /// handed to an open connection.
    bool SendCmd(std::string_view line);

    /// Reads the values back before the script's commit and commits only when they match; see
    /// RouterDialogue::verifyBeforeCommit().
    void verifyBeforeCommit(std::uint32_t run);

    /// Makes the shell's greeting type only the read of `keys`, nothing that changes the router; see
    /// RouterDialogue::readOnly(). For one connection; call before it greets.
    void readOnly(std::vector<std::string> keys, std::uint32_t run);
    /// The read typed last, under way or ended (RouterDialogue::lastRead()): what was read when a limit passed.
    /// Everything a read ended with comes with its outcome (DialogueEvent).
    const ReadBack *lastRead() const;

    /// The commit's exit status once the router has answered it (RouterDialogue::commitStatus()).
    std::optional<int> commitStatus() const;
    /// The router's boot identity as the commit's answer gave it (RouterDialogue::bootAtCommit()).
    std::optional<BootIdentity> bootAtCommit() const;
    /// A line of the script's sets was handed to this connection: the router's live values may have changed.
    bool setsTyped() const { return m_setsTyped; }

    /// Makes the shell's greeting read the keys the script sets before any of it is typed; see
    /// RouterDialogue::backupBeforeSet(). For one connection; call before it greets.
    void backupBeforeSet(std::uint32_t run);
    /// After BackupRead: types the script; see RouterDialogue::proceed(). Its outcome is heard from the event loop.
    /// Returns false, typing nothing, at any other time.
    bool proceed();

    /// The telnet client (the window's tnGate); for tests and measurements.
    TelnetClient &tnGate();

    /// With false, lines are handed to the socket and leave as the event loop runs; see
    /// TelnetClient::setWaitForWrites().
    void setWaitForWrites(bool wait);
    /// While `held` returns true no line is typed: the dialogue's lines are refused as on a closed connection (its
    /// outcome is Disconnected) and SendCmd() returns false. Without one, nothing is held.
    void setTypingHeld(std::function<bool()> held);
    /// From now on what the router sends is only announced (received()), no longer answered by the dialogue: a second
    /// greeting types nothing. For this connection; ConnectRouter() answers again.
    void stopAnswering();
    /// True while the connection is open and the router has not closed or reset it.
    bool connected() const;
    /// See TelnetClient::everythingWritten() and TelnetClient::unacknowledgedBytes().
    bool everythingWritten() const;
    std::size_t unacknowledgedBytes() const;
    /// Closes the connection, if open, without any notification: what the listener has not heard yet of it is dropped.
    void close();

    void setPublicAddressCheck(PublicAddressCheck check) { m_publicAddressCheck = std::move(check); }
    /// How long the shell may take to greet once connected; when it has not greeted by then, the connection is
    /// closed and the listener hears greetingTimedOut(). No limit unless one is set.
    void setGreetingTimeout(std::optional<std::chrono::milliseconds> timeout) { m_greetingTimeout = timeout; }
    /// The connect time-out; Limits::connect unless another is set.
    void setConnectTimeout(std::chrono::milliseconds timeout) { m_connectTimeout = timeout; }
    std::chrono::milliseconds connectTimeout() const { return m_connectTimeout; }
    void setResolver(Resolver resolver);
    void setConnectStep(ConnectStep step);

signals:
    /// The connect attempt started by ConnectRouter() has ended, successfully or not.
    void connectFinished(bool ok);
    /// The router sent something (after the dialogue, if it still answers, has reacted to it, and after the outcome
    /// it brought); from the event loop, as the listener hears it.
    void received();

private:
    class Output;

    /// Where the connection stands. The connect deadline runs in Resolving and Connecting only; AwaitingConsent holds
    /// what is left of it, the operator's time being no one else's. The greeting limit runs in LoggingIn only.
    enum class State {
        Idle, ///< no attempt under way; what the last one left (an open connection included) stays as it was
        Failing, ///< the attempt failed and the listener is being told (a refused address: from the event loop)
        Resolving, ///< the host name is being looked up (a literal address is handed over from the event loop)
        AwaitingConsent, ///< the public-address check is asking about an address outside the local networks
        Connecting, ///< the telnet client is connecting to one of the addresses
        LoggingIn, ///< connected; the dialogue answers the login prompts
        Greeted, ///< the shell greeted (or the dialogue reported what followed the greeting)
        Silent, ///< the dialogue no longer answers (stopAnswering()); deliveries are only announced
    };
    void enter(State state);
    bool attemptUnderway() const;
    /// Ends whatever the last attempt left, for a new one.
    void startAttempt();

    /// Types a step of the dialogue and queues its outcome for the listener.
    void answer(DialogueStep step);
    /// Queues `notice` behind what the listener has not heard yet; they are delivered, in order, from the event loop.
    void notify(std::function<void()> notice);
    void deliverNotices();
    void resolved(const QString &typed, quint16 port, const QList<QHostAddress> &addresses);
    void connectNext();
    void fail(ConnectFailure reason, const QString &systemText);
    void failLater(ConnectFailure reason, const QString &systemText);
    void deadlinePassed();
    void greetingLimitPassed();
    void tnGateDataAvailable(const std::string &received);
    void tnGateConnectFinished(bool ok);
    void tnGateClosedByRouter();
    void tnGateDisconnect();

    ConnectionListener &m_listener;
    std::unique_ptr<TelnetClient> m_tnGate;
    std::unique_ptr<Output> m_output;
    std::unique_ptr<RouterDialogue> m_dialogue;
    PublicAddressCheck m_publicAddressCheck;
    Resolver m_resolver;
    ConnectStep m_connectStep;
    std::chrono::milliseconds m_connectTimeout = Limits {}.connect;
    State m_state = State::Idle;
    QTimer m_deadline;
    QTimer m_greetingLimit;
    std::optional<std::chrono::milliseconds> m_greetingTimeout;
    std::chrono::milliseconds m_deadlineLeft { 0 }; ///< while the deadline does not run: what is left of it
    quint64 m_attempt = 0;
    QString m_typed; // the router address as ConnectRouter() got it, surrounding spaces removed
    QList<QHostAddress> m_addresses;
    quint16 m_port = 0;
    std::deque<std::function<void()>> m_notices;
    bool m_noticesPosted = false;
    bool m_setsTyped = false;
};
