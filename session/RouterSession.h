#pragma once

#include "Arguments.h"
#include "CommandScript.h"
#include "Edition.h"
#include "Report.h"
#include "RouterConnection.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/// What each router's job does.
enum class FleetTask {
    Apply, ///< types the script (apply, restore)
    Read, ///< reads the layout keys and types nothing that changes the router
    Plan, ///< reads the keys the script sets and compares them with the script's values; changes nothing
    Rollback, ///< types each router's own script, made from its backup, always reading the values back first
};

/// How the fleet is worked on.
struct FleetOptions
{
    FleetTask task = FleetTask::Apply;
    Edition edition = Edition::V1_8;
    int jobs = 16; ///< routers worked on at once
    std::chrono::milliseconds greetingTimeout { 60000 }; ///< from the connection being made to the shell's greeting
    /// After the script was handed over, how long the router may take to acknowledge it before the connection is
    /// closed anyway.
    std::chrono::milliseconds lingerTimeout { 10000 };
    /// Without a reboot at its end: how long the router must have said nothing, after acknowledging the whole script,
    /// before the connection is closed.
    std::chrono::milliseconds quietTime { 300 };
    /// With a value: read every value back before the commit (RouterDialogue::verifyBeforeCommit), allowing the
    /// read-back this long without a byte from the router; without: type the script as it is.
    std::optional<std::chrono::milliseconds> verifyTimeout;
    /// Connect to routers outside the local networks too; without it they are reported and not contacted.
    bool allowPublic = false;
    /// How long each read may wait without a byte from the router: read, plan, the backup, the revert and the read
    /// after the reboot (which --wait-back also limits in all).
    std::chrono::milliseconds readTimeout { 30000 };
    /// Plan: the script draws its MAC addresses afresh at every apply (counted, not compared).
    bool randomMacs = false;
    /// Plan: MAC keys that hold an address stay as they are (keepHeldMacs); only the others count as drawn afresh.
    bool keepMacs = false;
    /// Apply: before the first set, read the keys the script sets and write them to a new file in this directory;
    /// with verifyTimeout, values that do not verify are typed back.
    std::optional<std::string> backupDirectory;
    /// Apply, rollback, when the script reboots: wait this long in all for the router to greet again, then read the
    /// values back from the restarted router.
    std::optional<std::chrono::milliseconds> waitBack;
    /// The pause before the first try to reach a rebooting router; each failed try doubles it, up to longestPause.
    std::chrono::milliseconds firstPause { 250 };
    std::chrono::milliseconds longestPause { 4000 };
    /// When set, every router gets a script of its own from it (random MACs drawn afresh for each); otherwise all
    /// get the runner's script.
    std::function<CommandScript()> scriptForEachRouter;
    /// True once the run is to stop. Asked before every line typed and before the script goes out after a backup,
    /// so that an interrupt is acted on before the first set whatever the job is doing when it comes (writing the
    /// backup included), not only when the job hears interrupt().
    std::function<bool()> interruptRequested;
};

/// What counts as success for the command `options` describe: the outcome a router reaches when all went well (read,
/// planned, confirmed after reboot, rolled back, verified or succeeded). The summary names it; a report counts as
/// success when its outcome's row says so (RouterReport::succeeded()).
RouterReport::Outcome successOf(const FleetOptions &options);

/// The outcome of a script that has been handed over whole: what successOf() gives before any wait for the router's
/// return after its reboot.
RouterReport::Outcome handedOverOutcome(const FleetOptions &options);

/// One router of a fleet: its own connection and dialogue, and the phases of its work (State), each with the
/// timers that limit it, so that a router that stops answering in any phase holds up no other. Reports its outcome
/// once, from the event loop (finished()).
class RouterJob : public QObject, public ConnectionListener
{
    Q_OBJECT

public:
    /// Told about a router address outside the local networks just before it is connected to (allowPublic only).
    using PublicAddressNotice = std::function<void(const std::string &router, const std::string &address)>;

    /// Works `script` into `target` as `options` say (copied); `password` must outlive the job.
    RouterJob(const FleetOptions &options, RouterTarget target, CommandScript script, const std::string &password,
              QObject *parent = nullptr);
    ~RouterJob() override;

    void setPublicAddressNotice(PublicAddressNotice notice) { m_publicNotice = std::move(notice); }

    /// Connects to the router; finished() follows once, whatever happens.
    void start();

    /// Stops the work: once the whole script is with the system the outcome stands; before that point the
    /// connection is closed and the router reported Interrupted (nothing committed).
    void interrupt();

    Next dialogueOutcome(const DialogueEvent &event) override;
    void connectFailed(ConnectFailure reason, const QString &systemText) override;
    void closedByRouter(bool) override;
    void greetingTimedOut() override;

signals:
    /// The router's report; emitted once, from the event loop.
    void finished(const RouterReport &report);

private:
    /// Where the job stands; the timers in brackets belong to the state (timersOf()). A new phase is a new state here
    /// and a case in timersOf().
    enum class State {
        Connecting, ///< the connection's own deadline applies
        AwaitingGreeting, ///< connected; the shell's greeting is awaited (the connection's greeting limit)
        Reading, ///< read, plan, or the backup before the first set: the keys are being read (read)
        ReadingBack, ///< the values are being read back before the commit (verify)
        Reverting, ///< not verified: the backed-up values were typed back and are being read back (read)
        HandingOver, ///< the script is typed but not yet all with the system (linger, drain)
        Acknowledging, ///< all of it is with the system; the router's acknowledgement or its reboot's close is
                       ///< awaited (linger, drain)
        Quiet, ///< acknowledged; the router's shell is given time to fall silent (linger, quiet)
        Returning, ///< rebooting: a pause before the next try to reach it (back, pause)
        Reconnecting, ///< rebooting: a try to reach it, from the connect to its shell's greeting (back)
        ReadingReturned, ///< it greeted again; the values it holds now are being read (read)
        Finished, ///< reported, or about to be from the event loop; the connection is closed
    };

    /// The timers that belong to `state`.
    std::vector<QTimer *> timersOf(State state);
    /// Moves to `state`, the one place the job's state changes: stops the timers that belong to the state left and
    /// not to this one, and starts those that belong to this one and did not to the state left (a timer that spans
    /// both runs on). Entering Quiet again restarts the quiet time; entering Acknowledging writes the handed-over
    /// outcome (handedOverOutcome()).
    void enter(State state);
    template<class Action> void limit(QTimer &timer, std::chrono::milliseconds interval, Action action);
    static int seconds(std::chrono::milliseconds limit);
    std::unique_ptr<RouterConnection> newConnection();
    void end(RouterReport::Outcome outcome);
    /// Ends with the outcome of a limit that passed, the state's own.
    void endWithin(RouterReport::Outcome outcome, std::chrono::milliseconds limit);
    void readTimedOut();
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
    RouterReport::Outcome wordedByTask(RouterReport::Outcome outcome) const;

    const FleetOptions m_options; // a copy: a job may outlive the options it was made from
    const std::string &m_password;
    PublicAddressNotice m_publicNotice;
    RouterTarget m_target;
    const CommandScript m_script;
    const Edition m_edition;
    const std::vector<NvramValue> m_sent; ///< what the script leaves in the router's nvram
    std::unique_ptr<RouterConnection> m_connection;
    RouterReport m_report;
    State m_state = State::Connecting;
    /// After the reboot: the router was seen to go away (a try to reach it refused, unreachable or timed out, or a
    /// new connection closed before its read was answered). A close of the connection the script went out on is
    /// not enough: a router that drops it and stays up never rebooted.
    bool m_gone = false;
    QTimer m_read;
    QTimer m_verify;
    QTimer m_linger;
    QTimer m_drain;
    QTimer m_quiet;
    QTimer m_back;
    QTimer m_pause;
    const bool m_rebootInScript = endsWithReboot(m_script);
};
