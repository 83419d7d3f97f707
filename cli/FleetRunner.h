#pragma once

#include "Arguments.h"
#include "CommandScript.h"
#include "Edition.h"
#include "Report.h"

#include <QObject>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class RouterJob;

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
    /// read-back this long from the moment it was typed; without: type the script as it is.
    std::optional<std::chrono::milliseconds> verifyTimeout;
    /// Connect to routers outside the local networks too; without it they are reported and not contacted.
    bool allowPublic = false;
    /// How long each read may take: read, plan, the backup, the revert and the read after the reboot.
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
};

/// Types one script into many routers at once on the caller's event loop: at most FleetOptions::jobs connections
/// are open or being made at a time, each with its own dialogue; none waits for another, and none runs a nested
/// event loop. Every router's outcome is reported once, as it finishes.
class FleetRunner : public QObject
{
    Q_OBJECT

public:
    using ReportSink = std::function<void(const RouterReport &)>;
    /// Told about a router address outside the local networks just before it is connected to (allowPublic only).
    using PublicAddressNotice = std::function<void(const std::string &router, const std::string &address)>;

    /// `script` and `password` must outlive the runner.
    FleetRunner(const CommandScript &script, const std::string &password, FleetOptions options, ReportSink sink,
                QObject *parent = nullptr);
    ~FleetRunner() override;

    void setPublicAddressNotice(PublicAddressNotice notice) { m_publicNotice = std::move(notice); }

    /// Starts working on `routers`; finished() follows once every one of them has been reported (at once when the
    /// list is empty, from the event loop).
    void start(const std::vector<RouterTarget> &routers);

    /// Stops the run: a router whose script is all with the system is finished as it stands, one still before that
    /// point is closed and reported Interrupted (nothing committed), and one not yet started is reported NotStarted.
    /// finished() follows as usual.
    void interrupt();

    int done() const { return m_done; }
    int failed() const { return m_failed; }
    int total() const { return m_total; }

signals:
    void finished();
    /// Tells every running job to stop (interrupt()).
    void interrupting();

private:
    friend class RouterJob;
    void startMore();
    /// Counts one router's report and hands it on.
    void account(const RouterReport &report);
    void jobFinished(RouterJob *job, const RouterReport &report);

    const CommandScript &m_script;
    const std::string &m_password;
    FleetOptions m_options;
    ReportSink m_sink;
    PublicAddressNotice m_publicNotice;
    std::deque<RouterTarget> m_waiting;
    int m_running = 0;
    int m_done = 0;
    int m_failed = 0;
    int m_total = 0;
    bool m_interrupted = false;
    // finished() is emitted once: after an interrupt both the last job's report and the queued report of the
    // routers not started may find nothing left to do.
    bool m_finished = false;
};
