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

/// How the fleet is worked on.
struct FleetOptions
{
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
};
