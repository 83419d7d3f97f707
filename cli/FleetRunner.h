#pragma once

#include "RouterSession.h"

#include <QObject>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/// How the fleet is worked on: each router as the session options say, so many at once.
struct FleetOptions : SessionOptions
{
    int jobs = 16; ///< routers worked on at once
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
    using PublicAddressNotice = RouterSession::PublicAddressNotice;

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
    void startMore();
    /// Counts one router's report and hands it on.
    void account(const RouterReport &report);
    void jobFinished(RouterSession *job, const RouterReport &report);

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
