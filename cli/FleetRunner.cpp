/*
 * Keeps a limited number of router sessions running and hands each router's report to a sink.
 * start() fills a queue, startMore() turns its entries into jobs, and a job that ends comes back
 * through jobFinished(), which counts it and calls startMore() again. After an interrupt the queue
 * is emptied into reports instead.
 */
#include "FleetRunner.h"

#include <utility>

FleetRunner::FleetRunner(const CommandScript &script, const std::string &password, FleetOptions options,
                         ReportSink sink, QObject *parent)
    : QObject(parent)
    , m_script(script)
    , m_password(password)
    , m_options(options)
    , m_sink(std::move(sink))
{
}

FleetRunner::~FleetRunner() = default;

void FleetRunner::start(const std::vector<RouterTarget> &routers)
{
    m_waiting.assign(routers.begin(), routers.end());
    m_total = static_cast<int>(routers.size());
    m_done = 0;
    m_failed = 0;
    QMetaObject::invokeMethod(this, &FleetRunner::startMore, Qt::QueuedConnection);
}

void FleetRunner::interrupt()
{
    if (m_interrupted)
        return;
    // Set before the signal: a job that finishes in answer to it reaches startMore(), which must
    // not start another router.
    m_interrupted = true;
    emit interrupting();
    // After the running jobs' reports, which come from the event loop.
    QMetaObject::invokeMethod(
        this,
        [this] {
            while (!m_waiting.empty()) {
                RouterReport report;
                report.router = m_waiting.front().text;
                report.outcome = RouterReport::Outcome::NotStarted;
                m_waiting.pop_front();
                account(report);
            }
            startMore();
        },
        Qt::QueuedConnection);
}

void FleetRunner::startMore()
{
    while (!m_interrupted && m_running < m_options.jobs && !m_waiting.empty()) {
        RouterTarget target = std::move(m_waiting.front());
        m_waiting.pop_front();
        // The target's own script comes first, then a fresh one, then the shared one. Chosen
        // before `target` is moved from.
        CommandScript script = target.script ? *target.script
            : m_options.scriptForEachRouter  ? m_options.scriptForEachRouter()
                                             : m_script;
        auto *job = new RouterSession(
            m_options, std::move(target), std::move(script), [&password = m_password] { return password; }, this);
        job->setPublicAddressNotice(m_publicNotice);
        connect(this, &FleetRunner::interrupting, job, &RouterSession::interrupt);
        connect(job, &RouterSession::finished, this,
                [this, job](const RouterReport &report) { jobFinished(job, report); });
        ++m_running;
        job->start();
    }
    // Routers still waiting after an interrupt hold finished() back until the queued call has
    // reported them. The exchange stands last, so m_finished flips only when the other conditions
    // hold.
    if (m_running == 0 && m_waiting.empty() && !std::exchange(m_finished, true))
        emit finished();
}

void FleetRunner::account(const RouterReport &report)
{
    // Counted before the sink runs, so done() and failed() read from there include this report.
    ++m_done;
    if (!report.succeeded())
        ++m_failed;
    if (m_sink)
        m_sink(report);
}

void FleetRunner::jobFinished(RouterSession *job, const RouterReport &report)
{
    --m_running;
    account(report);
    // Deleted from the event loop: the job's connection may still be unwinding a signal.
    job->deleteLater();
    startMore();
}
