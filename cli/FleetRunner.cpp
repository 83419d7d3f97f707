#include "FleetRunner.h"

#include "RouterConnection.h"

#include <QHostAddress>
#include <QTimer>
#include <algorithm>
#include <vector>

namespace {

// How often a job looks whether its script has left the program and been acknowledged by the router.
constexpr std::chrono::milliseconds kDrainPoll { 5 };

// How the report words each reason a connect can fail for; anything else is ConnectReason::kOther.
constexpr std::pair<ConnectFailure, std::string_view> kReasons[] = {
    { ConnectFailure::Refused, ConnectReason::kRefused },
    { ConnectFailure::Unreachable, ConnectReason::kUnreachable },
    { ConnectFailure::NameNotFound, ConnectReason::kNameNotFound },
    { ConnectFailure::TimedOut, ConnectReason::kTimedOut },
    { ConnectFailure::InvalidAddress, ConnectReason::kInvalidAddress },
    { ConnectFailure::Declined, ConnectReason::kNotLocal },
};

std::string reasonText(ConnectFailure reason)
{
    for (const auto &[failure, text] : kReasons) {
        if (failure == reason)
            return std::string(text);
    }
    return std::string(ConnectReason::kOther);
}

} // namespace

/// One router of the fleet: its own connection and dialogue, a greeting limit, and the wait until the script it
/// typed has left the program.
class RouterJob : public QObject, public ConnectionListener
{
public:
    RouterJob(FleetRunner &runner, RouterTarget target)
        : m_runner(runner)
        , m_target(std::move(target))
        , m_script(runner.m_options.scriptForEachRouter ? runner.m_options.scriptForEachRouter() : runner.m_script)
        , m_connection(
              runner.m_options.edition, m_script, [&runner] { return runner.m_password; }, *this)
    {
        m_report.router = m_target.text;
        // Until the script has left the program on an open connection, an end is a disconnect.
        m_report.outcome = RouterReport::Outcome::Disconnected;
        // The script is written without ever waiting inside the event loop, so no router can hold up another.
        m_connection.setWaitForWrites(false);
        m_connection.setPublicAddressCheck([this](const QString &, const QHostAddress &address) {
            // Nobody is there to ask, as the window does: the operator has answered in advance with --allow-public.
            if (!m_runner.m_options.allowPublic)
                return false;
            if (m_runner.m_publicNotice)
                m_runner.m_publicNotice(m_target.text, address.toString().toStdString());
            return true;
        });
        m_greeting.setSingleShot(true);
        m_greeting.setInterval(runner.m_options.greetingTimeout);
        connect(&m_greeting, &QTimer::timeout, this, [this] {
            m_report.outcome = RouterReport::Outcome::NoGreeting;
            m_report.timeoutSeconds = seconds(m_runner.m_options.greetingTimeout);
            finish();
        });
        m_linger.setSingleShot(true);
        m_linger.setInterval(runner.m_options.lingerTimeout);
        connect(&m_linger, &QTimer::timeout, this, &RouterJob::finish);
        m_drain.setInterval(kDrainPoll);
        connect(&m_drain, &QTimer::timeout, this, &RouterJob::checkDrained);
        m_quiet.setSingleShot(true);
        m_quiet.setInterval(runner.m_options.quietTime);
        connect(&m_quiet, &QTimer::timeout, this, &RouterJob::finish);
        // Whatever the router still says after the script only shows that its shell is still at work.
        connect(&m_connection, &RouterConnection::received, this, [this] {
            if (m_state == State::Quiet)
                m_quiet.start();
        });
        if (const auto limit = runner.m_options.verifyTimeout) {
            m_connection.verifyBeforeCommit(randomRunNumber());
            m_verify.setSingleShot(true);
            m_verify.setInterval(*limit);
            connect(&m_verify, &QTimer::timeout, this, [this, limit] {
                // Closing the connection in finish() also ends the read-back, so no commit can follow.
                m_report.outcome = RouterReport::Outcome::NotVerified;
                m_report.timeoutSeconds = seconds(*limit);
                finish();
            });
        }
        connect(&m_connection, &RouterConnection::connectFinished, this, [this](bool ok) {
            if (ok && m_state == State::Connecting)
                enter(State::AwaitingGreeting);
        });
        connect(&runner, &FleetRunner::interrupting, this, &RouterJob::interrupt);
    }

    void start() { m_connection.ConnectRouter(QString::fromStdString(m_target.text)); }

    Next dialogueOutcome(DialogueOutcome outcome) override
    {
        if (m_state != State::AwaitingGreeting && m_state != State::ReadingBack)
            return Next::Stop;
        switch (outcome) {
        case DialogueOutcome::WrongPassword:
            // A person would type the password again; a script must not, so nothing more is answered.
            m_report.outcome = RouterReport::Outcome::WrongPassword;
            finish();
            return Next::Stop;
        case DialogueOutcome::Disconnected:
            m_report.outcome = RouterReport::Outcome::Disconnected;
            finish();
            return Next::Stop;
        case DialogueOutcome::ReadBackSent:
            // The read-back is under way; the dialogue goes on reading what the router sends.
            enter(State::ReadingBack);
            return Next::Continue;
        case DialogueOutcome::NotVerified:
            m_report.outcome = RouterReport::Outcome::NotVerified;
            if (const ReadBack *readBack = m_connection.readBack())
                m_report.differences = readBack->differences();
            finish();
            return Next::Stop;
        case DialogueOutcome::Verified:
        case DialogueOutcome::ScriptSent:
            break;
        }
        // What the router says from now on (its echo, the reboot notice) needs no answer; a second greeting must not
        // type the script twice.
        m_connection.stopAnswering();
        enter(handedOver() ? State::Acknowledging : State::HandingOver);
        return Next::Stop;
    }

    void connectFailed(ConnectFailure reason, const QString &systemText) override
    {
        if (m_state == State::Finished)
            return;
        m_report.outcome = RouterReport::Outcome::ConnectFailed;
        m_report.reason = reasonText(reason);
        m_report.detail = reason == ConnectFailure::Declined
            ? "not contacted: telnet would send the password in clear text; --allow-public connects anyway"
            : systemText.toStdString();
        finish();
    }

    void closedByRouter(bool) override
    {
        if (m_state == State::Finished)
            return;
        // Before the script was typed the outcome is still a disconnect; after it, this is the reboot's close, and the
        // script counts as handed over if the system had taken all of it.
        if (m_state == State::HandingOver)
            handedOver();
        finish();
    }

private:
    void interrupt()
    {
        // Once the whole script is with the system the commit is on its way: the outcome stands. Before that point
        // the commit has not been typed.
        const bool handed = m_state == State::Acknowledging || m_state == State::Quiet
            || (m_state == State::HandingOver && handedOver());
        if (!handed)
            m_report.outcome = RouterReport::Outcome::Interrupted;
        finish();
    }

    /// Where the job stands; the timers in brackets belong to the state (timersOf()). A new phase is a new state here
    /// and a case in timersOf().
    enum class State {
        Connecting, ///< the connection's own deadline applies
        AwaitingGreeting, ///< connected; the shell's greeting is awaited (greeting)
        ReadingBack, ///< the values are being read back before the commit (verify)
        HandingOver, ///< the script is typed but not yet all with the system (linger, drain)
        Acknowledging, ///< all of it is with the system; the router's acknowledgement or its reboot's close is
                       ///< awaited (linger, drain)
        Quiet, ///< acknowledged; the router's shell is given time to fall silent (linger, quiet)
        Finished, ///< reported, or about to be from the event loop; the connection is closed
    };

    /// The timers that belong to `state`.
    std::vector<QTimer *> timersOf(State state)
    {
        switch (state) {
        case State::AwaitingGreeting:
            return { &m_greeting };
        case State::ReadingBack:
            return { &m_verify };
        case State::HandingOver:
        case State::Acknowledging:
            return { &m_linger, &m_drain };
        case State::Quiet:
            return { &m_linger, &m_quiet };
        case State::Connecting:
        case State::Finished:
            break;
        }
        return {};
    }

    /// Moves to `state`: stops the timers that belong to the state left and not to this one, and starts those that
    /// belong to this one and did not to the state left (a timer that spans both runs on).
    void enter(State state)
    {
        const std::vector<QTimer *> before = timersOf(m_state);
        const std::vector<QTimer *> after = timersOf(state);
        const auto among = [](const std::vector<QTimer *> &timers, QTimer *timer) {
            return std::find(timers.begin(), timers.end(), timer) != timers.end();
        };
        for (QTimer *timer : before) {
            if (!among(after, timer))
                timer->stop();
        }
        for (QTimer *timer : after) {
            if (!among(before, timer))
                timer->start();
        }
        m_state = state;
    }

    static int seconds(std::chrono::milliseconds limit)
    {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    }

    void checkDrained()
    {
        if (m_state == State::HandingOver) {
            if (!handedOver()) {
                if (!m_connection.connected()) {
                    m_report.outcome = RouterReport::Outcome::Disconnected;
                    finish();
                }
                return;
            }
            enter(State::Acknowledging);
        }
        // A script that ends in a reboot ends with the router closing the connection; until then, or until the
        // linger time is up, the connection stays open. Otherwise it is closed once the router has acknowledged every
        // byte and its shell has fallen quiet: a close that found the router's echo unread would reset the
        // connection, and a reset can make the router drop lines it has not read yet.
        if (m_rebootInScript || m_connection.unacknowledgedBytes() > 0)
            return;
        enter(State::Quiet);
    }

    // Every byte of the script is with the system, taken while the connection was open: the apply has succeeded,
    // even if the router has closed since (a reboot may follow the last line at once).
    bool handedOver()
    {
        if (!m_connection.everythingWritten())
            return false;
        // With a read-back, the script's end is typed only once every value was read back and matched.
        m_report.outcome
            = m_runner.m_options.verifyTimeout ? RouterReport::Outcome::Verified : RouterReport::Outcome::Succeeded;
        return true;
    }

    void finish()
    {
        if (m_state == State::Finished)
            return;
        enter(State::Finished);
        m_connection.close();
        // Reported from the event loop: this may run inside the connection's own delivery.
        QMetaObject::invokeMethod(
            &m_runner, [runner = &m_runner, this] { runner->jobFinished(this, m_report); }, Qt::QueuedConnection);
    }

    FleetRunner &m_runner;
    RouterTarget m_target;
    const CommandScript m_script;
    RouterConnection m_connection;
    RouterReport m_report;
    State m_state = State::Connecting;
    QTimer m_greeting;
    QTimer m_verify;
    QTimer m_linger;
    QTimer m_drain;
    QTimer m_quiet;
    const bool m_rebootInScript = endsWithReboot(m_script);
};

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
                ++m_done;
                ++m_failed;
                if (m_sink)
                    m_sink(report);
            }
            startMore();
        },
        Qt::QueuedConnection);
}

void FleetRunner::startMore()
{
    while (!m_interrupted && m_running < m_options.jobs && !m_waiting.empty()) {
        auto *job = new RouterJob(*this, std::move(m_waiting.front()));
        job->setParent(this);
        m_waiting.pop_front();
        ++m_running;
        job->start();
    }
    if (m_running == 0 && m_waiting.empty())
        emit finished();
}

void FleetRunner::jobFinished(RouterJob *job, const RouterReport &report)
{
    ++m_done;
    if (!report.succeeded())
        ++m_failed;
    --m_running;
    if (m_sink)
        m_sink(report);
    // Deleted from the event loop: the job's connection may still be unwinding a signal.
    job->deleteLater();
    startMore();
}
