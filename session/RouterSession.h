#pragma once

#include "Arguments.h"
#include "CommandScript.h"
#include "Edition.h"
#include "Limits.h"
#include "Report.h"
#include "RouterConnection.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// What a session does with its router.
enum class SessionTask {
    Apply, ///< types the script (apply, restore)
    Read, ///< reads the layout keys and types nothing that changes the router
    Plan, ///< reads the keys the script sets and compares them with the script's values; changes nothing
    Rollback, ///< types the router's own script, made from its backup, always reading the values back first
};

/// How one router is worked on: the same for the window and for each router of the terminal program's fleet.
struct SessionOptions
{
    SessionTask task = SessionTask::Apply;
    Edition edition = Edition::V1_8;
    Limits limits {};
    /// Read every value back before the commit (RouterDialogue::verifyBeforeCommit), allowing the read-back
    /// limits.readBackSilence without a byte from the router; without it the script is typed as it is.
    bool verify = false;
    /// Connect to routers outside the local networks too; without it they are reported and not contacted, unless
    /// the session was given a check to ask (RouterSession::setPublicAddressCheck()).
    bool allowPublic = false;
    /// Plan: the script draws its MAC addresses afresh at every apply (counted, not compared).
    bool randomMacs = false;
    /// Plan: MAC keys that hold an address stay as they are (keepHeldMacs); only the others count as drawn afresh.
    bool keepMacs = false;
    /// Apply: before the first set, read the keys the script sets and write them to a new file in this directory;
    /// with verify, values that do not verify are typed back.
    std::optional<std::string> backupDirectory;
    /// True once the work is to stop. Asked before every line typed and before the script goes out after a backup,
    /// so that an interrupt is acted on before the first set whatever the session is doing when it comes (writing the
    /// backup included), not only when it hears interrupt().
    std::function<bool()> interruptRequested;
    /// When set, one line per change of the session's state: "ROUTER: FROM -> TO".
    std::function<void(const std::string &line)> trace;
};

/// What counts as success for the work `options` describe: the outcome a router reaches when all went well (read,
/// planned, confirmed after reboot, rolled back, verified or succeeded). A report counts as success when its outcome's
/// row says so (RouterReport::succeeded()).
RouterReport::Outcome successOf(const SessionOptions &options);

/// The outcome of a script that has been handed over whole: what successOf() gives before any wait for the router's
/// return after its reboot.
RouterReport::Outcome handedOverOutcome(const SessionOptions &options);

/// The work on one router, for both front ends: its connection and dialogue, and the phases of the work (State), each
/// with the limits that belong to it, so that a router that stops answering in any phase holds up no other. Acts on
/// what the connection reports from the event loop, never from inside a delivery. Reports its outcome once, from the
/// event loop (finished()); the front end only words it.
class RouterSession : public QObject, public ConnectionListener
{
    Q_OBJECT

public:
    /// Where the session stands; the timers in brackets belong to the state (timersOf()). A new phase is a new state
    /// here, a name in stateName() and a case in timersOf().
    enum class State {
        Connecting, ///< the connection's own deadline applies
        AwaitingGreeting, ///< connected; the shell's greeting is awaited (the connection's greeting limit)
        Reading, ///< read, plan, or the backup before the first set: the keys are being read (read)
        Setting, ///< the backup is on the disk and the script's sets are being typed
        ReadingBack, ///< the values are being read back before the commit (read-back)
        Committing, ///< the commit is typed; its exit status is awaited (commit)
        Reverting, ///< not verified: the backed-up values were typed back and are being read back (read)
        HandingOver, ///< the script is typed but not yet all with the system (linger, drain)
        Acknowledging, ///< all of it is with the system; the router's acknowledgement or its reboot's close is
                       ///< awaited (linger, drain)
        Quiet, ///< acknowledged; the router's shell is given time to fall silent (linger, quiet)
        Returning, ///< rebooting: a pause before the next try to reach it (back, pause)
        Reconnecting, ///< rebooting: a try to reach it, from the connect to its shell's greeting (back)
        ReadingReturned, ///< it greeted again; the values it holds now are being read (read, back)
        Finished, ///< reported, or about to be from the event loop; the connection is closed
    };

    /// Told about a router address outside the local networks just before it is connected to (allowPublic only).
    using PublicAddressNotice = std::function<void(const std::string &router, const std::string &address)>;
    /// Called with every connection the session makes, before it connects: for tests that shorten a limit of its own
    /// or stand in for its resolver.
    using ConnectionSetup = std::function<void(RouterConnection &connection)>;

    /// Works `script` into `target` as `options` say (copied). `password` is asked when the router's password prompt
    /// comes and returns UTF-8.
    RouterSession(const SessionOptions &options, RouterTarget target, CommandScript script,
                  std::function<std::string()> password, QObject *parent = nullptr);
    ~RouterSession() override;

    void setPublicAddressNotice(PublicAddressNotice notice) { m_publicNotice = std::move(notice); }
    /// Asks about an address outside the local networks (the window's question) in place of allowPublic.
    void setPublicAddressCheck(RouterConnection::PublicAddressCheck check) { m_publicCheck = std::move(check); }
    void setConnectionSetup(ConnectionSetup setup) { m_connectionSetup = std::move(setup); }

    /// Connects to the router; finished() follows once, whatever happens (unless abandoned).
    void start();

    /// Stops the work: once the whole script is with the system the outcome stands; before that point the
    /// connection is closed and the router reported Interrupted (nothing committed).
    void interrupt();

    /// Ends the work without a report, as when the window closes: the connection is closed, whatever it was doing.
    void abandon();

    State state() const { return m_state; }
    const SessionOptions &options() const { return m_options; }
    /// True from start() until the connect attempt has ended.
    bool isConnecting() const;
    /// The read typed last, under way or ended; nothing before the first.
    const ReadBack *lastRead() const;

    void dialogueOutcome(const DialogueEvent &event) override;
    void connectFailed(ConnectFailure reason, const QString &systemText) override;
    void closedByRouter(bool) override;
    void greetingTimedOut() override;

signals:
    /// The router's report; emitted once, from the event loop.
    void finished(const RouterReport &report);
    /// The session entered `state` (each change once).
    void stateChanged(RouterSession::State state);
    /// The router sent more of a read (lastRead()).
    void readProgress();
    /// The whole script is with the router and its commit answered 0: the moment the work has succeeded, before any
    /// wait for the router's return after its reboot. Emitted at most once, from the event loop, and never after
    /// abandon(); finished() still follows.
    void scriptHandedOver(const RouterReport &report);

private:
    /// The timers that belong to `state`.
    std::vector<QTimer *> timersOf(State state);
    /// Moves to `state`, the one place the session's state changes: stops the timers that belong to the state left
    /// and not to this one, and starts those that belong to this one and did not to the state left (a timer that spans
    /// both runs on). Entering Quiet again restarts the quiet time, entering a read again its silence limit; entering
    /// Acknowledging writes the handed-over outcome (handedOverOutcome()) and, after a commit that answered 0, has
    /// scriptHandedOver() emitted from the event loop.
    void enter(State state);
    template<class Action> void limit(QTimer &timer, std::chrono::milliseconds interval, Action action);
    static int seconds(std::chrono::milliseconds limit);
    std::unique_ptr<RouterConnection> newConnection();
    void connect();
    void end(RouterReport::Outcome outcome);
    /// Ends with the outcome of a limit that passed, the state's own.
    void endWithin(RouterReport::Outcome outcome, std::chrono::milliseconds limit);
    void readTimedOut();
    /// The commit's status never came: the connection ended, the limit passed or the work was interrupted.
    void commitUnknown(const std::string &why);
    /// What the read after the reboot (its boot identity) says about the reboot.
    enum class Reboot { Proven, Disproven, Unknown };
    Reboot rebootShownBy(const std::optional<BootIdentity> &now) const;
    /// The router offered its boot identity before the reboot.
    bool offersIdentity() const;
    /// After the reboot, what the network showed counts as the router going away: a refused try, or for a router
    /// without a boot identity a connection cut before its read, the only sign such a router can give.
    bool wentAway() const;
    void takeSetsTyped();
    void readDone(const std::vector<ReadValue> &values);
    /// The values the script is about to change are read: they are written to the backup directory before anything
    /// is typed, and the script goes out only once they are on the disk.
    void backupRead(const std::vector<ReadValue> &values);
    void backupFailed(const std::string &reason, const std::string &detail);
    void checkDrained();
    /// Every byte of the script is with the system, taken while the connection was open: the apply has succeeded,
    /// even if the router has closed since (a reboot may follow the last line at once).
    bool handedOver() const;
    /// The script, reboot and all, reached the router, and the operator asked to see it come back.
    bool waitsForReturn() const;
    void lingerPassed();
    void awaitReturn();
    void tryLater();
    /// A new connection for each try: the dialogue of one connection reads once.
    void tryReturn();
    void finish();
    bool interruptRequested() const;
    bool reads() const;
    RouterReport::Outcome wordedByTask(RouterReport::Outcome outcome) const;

    const SessionOptions m_options; // a copy: a session may outlive the options it was made from
    const std::function<std::string()> m_password;
    PublicAddressNotice m_publicNotice;
    RouterConnection::PublicAddressCheck m_publicCheck;
    ConnectionSetup m_connectionSetup;
    RouterTarget m_target;
    const CommandScript m_script;
    const Edition m_edition;
    const std::vector<NvramValue> m_sent; ///< what the script leaves in the router's nvram
    std::unique_ptr<RouterConnection> m_connection;
    RouterReport m_report;
    State m_state = State::Connecting;
    bool m_abandoned = false;
    /// scriptHandedOver() has been emitted, or is about to be from the event loop.
    bool m_handedOverSent = false;
    /// After the reboot: a try to reach the router was refused, unreachable or timed out, as a rebooting router's
    /// are. A close of the connection the script went out on is not enough: a router that drops it and stays up
    /// never rebooted.
    bool m_gone = false;
    /// After the reboot: a new connection ended before its read was answered, as a forward's does while the router
    /// behind it boots, or a faulty path's at any time: a sign of going away only for a router that offers no boot
    /// identity (wentAway()).
    bool m_cutBeforeRead = false;
    /// After the reboot: the last read answered showed the boot from before, and the router was not seen gone since.
    bool m_sameBootLast = false;
    /// The boot identity the router gave on the connection the script went out on, last with the commit's answer;
    /// nothing from a router that printed none.
    std::optional<BootIdentity> m_bootBefore;
    /// When the reboot was typed, and when the read of the router's return was typed.
    std::chrono::steady_clock::time_point m_rebootTyped {};
    std::chrono::steady_clock::time_point m_returnReadTyped {};
    QTimer m_read;
    QTimer m_readBack;
    QTimer m_commit;
    QTimer m_linger;
    QTimer m_drain;
    QTimer m_quiet;
    QTimer m_back;
    QTimer m_pause;
    const bool m_rebootInScript = endsWithReboot(m_script);
};

/// The state's name, as a trace line shows it.
std::string_view stateName(RouterSession::State state);
