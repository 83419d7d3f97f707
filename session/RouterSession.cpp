#include "RouterSession.h"

#include "Backup.h"
#include "KeptMacs.h"
#include "LayoutKeys.h"
#include "PlanChanges.h"

#include <QHostAddress>
#include <QPointer>
#include <algorithm>
#include <iterator>
#include <utility>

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

std::vector<std::string> keysOf(const std::vector<NvramValue> &values)
{
    std::vector<std::string> keys;
    for (const NvramValue &value : values)
        keys.push_back(value.key);
    return keys;
}

} // namespace

RouterReport::Outcome handedOverOutcome(const SessionOptions &options)
{
    if (options.task == SessionTask::Rollback)
        return RouterReport::Outcome::RolledBack;
    // With a read-back, the script's end is typed only once every value was read back and matched.
    return options.verify ? RouterReport::Outcome::Verified : RouterReport::Outcome::Succeeded;
}

RouterReport::Outcome successOf(const SessionOptions &options)
{
    switch (options.task) {
    case SessionTask::Read:
        return RouterReport::Outcome::Read;
    case SessionTask::Plan:
        return RouterReport::Outcome::Planned;
    case SessionTask::Apply:
    case SessionTask::Rollback:
        break;
    }
    return options.limits.waitBack ? RouterReport::Outcome::Confirmed : handedOverOutcome(options);
}

std::string_view stateName(RouterSession::State state)
{
    using State = RouterSession::State;
    switch (state) {
    case State::Connecting:
        return "connecting";
    case State::AwaitingGreeting:
        return "awaiting greeting";
    case State::Reading:
        return "reading";
    case State::Setting:
        return "setting";
    case State::ReadingBack:
        return "reading back";
    case State::Committing:
        return "committing";
    case State::Reverting:
        return "reverting";
    case State::HandingOver:
        return "handing over";
    case State::Acknowledging:
        return "acknowledging";
    case State::Quiet:
        return "quiet";
    case State::Returning:
        return "returning";
    case State::Reconnecting:
        return "reconnecting";
    case State::ReadingReturned:
        return "reading returned";
    case State::Finished:
        return "finished";
    }
    return "?";
}

RouterSession::RouterSession(const SessionOptions &options, RouterTarget target, CommandScript script,
                             std::function<std::string()> password, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_password(std::move(password))
    , m_target(std::move(target))
    , m_script(std::move(script))
    , m_edition(m_target.edition.value_or(m_options.edition))
    , m_sent(finalValues(m_script.sets))
{
    m_report.router = m_target.text;
    // Until the script has left the program on an open connection, an end is a disconnect.
    m_report.outcome = RouterReport::Outcome::Disconnected;
    const Limits &limits = m_options.limits;
    limit(m_read, limits.readSilence, [this] { readTimedOut(); });
    limit(m_readBack, limits.readBackSilence, [this] {
        // Closing the connection in finish() also ends the read-back, so no commit can follow.
        m_report.timeoutSeconds = seconds(m_options.limits.readBackSilence);
        m_report.silent = true;
        m_report.outcome = RouterReport::Outcome::NotVerified;
        finish();
    });
    limit(m_commit, limits.commitSilence, [this] {
        m_report.timeoutSeconds = seconds(m_options.limits.commitSilence);
        m_report.silent = true;
        commitUnknown("no answer within " + std::to_string(m_report.timeoutSeconds) + " s");
    });
    limit(m_linger, limits.linger, [this] { lingerPassed(); });
    m_drain.setInterval(kDrainPoll);
    QObject::connect(&m_drain, &QTimer::timeout, this, &RouterSession::checkDrained);
    limit(m_quiet, limits.quietAfterCommit, [this] { finish(); });
    if (const auto back = limits.waitBack)
        limit(m_back, *back, [this, passed = *back] { endWithin(RouterReport::Outcome::NotBack, passed); });
    limit(m_pause, limits.firstPause, [this] { tryReturn(); });
}

RouterSession::~RouterSession() = default;

void RouterSession::start()
{
    m_connection = newConnection();
    switch (m_options.task) {
    case SessionTask::Read:
        m_connection->readOnly(layoutKeys(), randomRunNumber());
        break;
    case SessionTask::Plan:
        m_connection->readOnly(keysOf(m_sent), randomRunNumber());
        break;
    case SessionTask::Apply:
    case SessionTask::Rollback: {
        const std::uint32_t run = randomRunNumber();
        if (m_options.verify)
            m_connection->verifyBeforeCommit(run);
        if (m_options.backupDirectory)
            m_connection->backupBeforeSet(randomRunNumberBeside(run));
        break;
    }
    }
    if (m_options.trace)
        m_options.trace(m_target.text + ": " + std::string(stateName(m_state)));
    connect();
}

void RouterSession::connect()
{
    // The address was read once, by the front end that took it.
    m_connection->connectTo(m_target.address, QString::fromStdString(m_target.text).trimmed());
}

bool RouterSession::isConnecting() const
{
    return m_connection && m_connection->isConnecting();
}

const ReadBack *RouterSession::lastRead() const
{
    return m_connection ? m_connection->lastRead() : nullptr;
}

void RouterSession::abandon()
{
    m_abandoned = true;
    finish();
}

void RouterSession::dialogueOutcome(const DialogueEvent &event)
{
    if (m_state == State::Finished)
        return;
    switch (event.outcome) {
    case DialogueOutcome::WrongPassword:
        // A person would type the password again; a script must not, so nothing more is answered.
        end(RouterReport::Outcome::WrongPassword);
        return;
    case DialogueOutcome::Disconnected:
        if (interruptRequested()) {
            // The line was held back, not refused by the router.
            interrupt();
            return;
        }
        if (m_state == State::Reconnecting || m_state == State::ReadingReturned) {
            // Gone again while its read was typed: it may be restarting, as when it closes then.
            m_cutBeforeRead = true;
            m_sameBootLast = false;
            tryLater();
            return;
        }
        if (m_state == State::Committing) {
            commitUnknown("the connection ended before its status came");
            return;
        }
        end(RouterReport::Outcome::Disconnected);
        return;
    case DialogueOutcome::ReadSent:
        if (m_state == State::Reconnecting)
            m_returnReadTyped = std::chrono::steady_clock::now();
        enter(m_state == State::Reconnecting ? State::ReadingReturned : State::Reading);
        return;
    case DialogueOutcome::ReadDone:
        readDone(event.values);
        return;
    case DialogueOutcome::BackupRead:
        backupRead(event.values);
        return;
    case DialogueOutcome::BackupUnusable:
        backupFailed("cannot back up the router's values", event.error);
        return;
    case DialogueOutcome::ReadBackSent:
        // The read-back is under way; the dialogue goes on reading what the router sends.
        enter(State::ReadingBack);
        return;
    case DialogueOutcome::CommitSent:
        // The read before it (the backup's or the read-back), if any, tells which boot the router is in, until the
        // commit's own answer does.
        if (const ReadBack *read = lastRead())
            m_bootBefore = read->boot();
        enter(State::Committing);
        return;
    case DialogueOutcome::CommitFailed:
        m_report.commitStatus = m_connection->commitStatus();
        end(RouterReport::Outcome::CommitFailed);
        return;
    case DialogueOutcome::RevertSent:
        // After a failed commit, or after a value that did not verify.
        m_report.commitStatus = m_connection->commitStatus();
        enter(State::Reverting);
        return;
    case DialogueOutcome::NotVerified:
    case DialogueOutcome::Reverted:
    case DialogueOutcome::RevertFailed: {
        // What did not verify (reverted: and is now undone), or what still differs after the revert.
        m_report.differences = event.differences;
        using Outcome = RouterReport::Outcome;
        const bool commitFailed = m_report.commitStatus.has_value();
        end(event.outcome == DialogueOutcome::NotVerified ? Outcome::NotVerified
                : event.outcome == DialogueOutcome::Reverted
                ? (commitFailed ? Outcome::CommitFailedReverted : Outcome::Reverted)
                : (commitFailed ? Outcome::CommitFailedRevertFailed : Outcome::RevertFailed));
        return;
    }
    case DialogueOutcome::Verified:
    case DialogueOutcome::ScriptSent:
        break;
    }
    // With a commit, this comes only once it answered status 0: the reboot, if any, has just been typed. The
    // commit's answer carries the boot identity too, the last before the reboot.
    m_report.committed = m_connection->commitStatus() == 0;
    m_rebootTyped = std::chrono::steady_clock::now();
    if (const std::optional<BootIdentity> boot = m_connection->bootAtCommit())
        m_bootBefore = boot;
    // What the router says from now on (its echo, the reboot notice) needs no answer; a second greeting must not
    // type the script twice.
    m_connection->stopAnswering();
    enter(handedOver() ? State::Acknowledging : State::HandingOver);
    return;
}

void RouterSession::connectFailed(ConnectFailure reason, const QString &systemText)
{
    if (m_state == State::Finished)
        return;
    if (m_state == State::Reconnecting) {
        // Refused or unreachable while it restarts: it has gone away, and is tried again after a longer pause.
        m_gone = true;
        m_sameBootLast = false;
        return;
    }
    m_report.reason = reasonText(reason);
    m_report.detail = reason == ConnectFailure::Declined
        ? "not contacted: telnet would send the password in clear text; --allow-public connects anyway"
        : systemText.toStdString();
    end(RouterReport::Outcome::ConnectFailed);
}

void RouterSession::closedByRouter(bool)
{
    switch (m_state) {
    case State::Finished:
        return;
    case State::Reconnecting:
    case State::ReadingReturned:
        // Gone again before it answered the read: it may be restarting.
        m_cutBeforeRead = true;
        m_sameBootLast = false;
        tryLater();
        return;
    case State::Committing:
        commitUnknown("the connection ended before its status came");
        return;
    case State::HandingOver:
        // The script counts as handed over if the system had taken all of it.
        if (handedOver())
            enter(State::Acknowledging);
        break;
    default:
        break;
    }
    // Before the script was typed the outcome is still a disconnect; after it, this may be the reboot's close, or a
    // router that dropped the connection and stays up: only a failed try to reach it shows that it went away.
    if (waitsForReturn()) {
        awaitReturn();
        return;
    }
    finish();
}

void RouterSession::interrupt()
{
    if (m_state == State::Finished || !m_connection)
        return;
    // The commit is on the router: whether it took is not known.
    if (m_state == State::Committing) {
        commitUnknown("interrupted before its status came");
        return;
    }
    // Once the whole script is with the system the commit is on its way: the outcome stands, unless the operator
    // asked to see the router come back, which is now not seen. Before that point the commit has not been typed.
    if (m_state == State::HandingOver && handedOver())
        enter(State::Acknowledging);
    const bool returning
        = m_state == State::Returning || m_state == State::Reconnecting || m_state == State::ReadingReturned;
    const bool handed = returning || m_state == State::Acknowledging || m_state == State::Quiet;
    if (returning || (handed && waitsForReturn()))
        m_report.outcome = RouterReport::Outcome::InterruptedWaiting;
    else if (!handed)
        m_report.outcome = RouterReport::Outcome::Interrupted;
    finish();
}

bool RouterSession::reads() const
{
    return m_options.task == SessionTask::Read || m_options.task == SessionTask::Plan;
}

// A disconnect or an interrupt as the task words it: read and plan only read; with a wait for the return, every end
// before the script was handed over is one before the reboot.
RouterReport::Outcome RouterSession::wordedByTask(RouterReport::Outcome outcome) const
{
    using Outcome = RouterReport::Outcome;
    if (outcome == Outcome::Disconnected && reads())
        return Outcome::ReadDisconnected;
    if (outcome == Outcome::Interrupted && reads())
        return Outcome::ReadInterrupted;
    if (outcome == Outcome::Disconnected && m_options.limits.waitBack && m_rebootInScript)
        return Outcome::DisconnectedBeforeReboot;
    return outcome;
}

bool RouterSession::interruptRequested() const
{
    return m_options.interruptRequested && m_options.interruptRequested();
}

/// The timers that belong to `state`.
std::vector<QTimer *> RouterSession::timersOf(State state)
{
    switch (state) {
    case State::Reading:
    case State::Reverting:
        return { &m_read };
    case State::ReadingReturned:
        // The wait for the router's return runs on until its values have been read: it is a limit in all.
        return { &m_read, &m_back };
    case State::ReadingBack:
        return { &m_readBack };
    case State::Committing:
        return { &m_commit };
    case State::HandingOver:
    case State::Acknowledging:
        return { &m_linger, &m_drain };
    case State::Quiet:
        return { &m_linger, &m_quiet };
    case State::Returning:
        return { &m_back, &m_pause };
    case State::Reconnecting:
        return { &m_back };
    case State::Connecting:
    case State::AwaitingGreeting:
        // The connection's own limits: the connect's, then the greeting's.
    case State::Setting:
        // Typed at once: what follows is the read-back's or the handing over's, or a disconnect.
    case State::Finished:
        break;
    }
    return {};
}

/// Moves to `state`: stops the timers that belong to the state left and not to this one, and starts those that
/// belong to this one and did not to the state left (a timer that spans both runs on).
void RouterSession::enter(State state)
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
    // Back in Quiet: the router spoke, so its quiet time starts again; the linger time runs on.
    if (state == State::Quiet && m_state == State::Quiet)
        m_quiet.start();
    // Back in a read: the router spoke, so the limit on its silence starts again; the wait for its return runs on.
    if (state == m_state && (state == State::Reading || state == State::Reverting || state == State::ReadingReturned))
        m_read.start();
    if (state == State::ReadingBack && m_state == State::ReadingBack)
        m_readBack.start();
    if (state == State::Committing && m_state == State::Committing)
        m_commit.start();
    // Every byte of the script is with the system: the apply has succeeded, even if the router closes now (a reboot
    // may follow the last line at once).
    if (state == State::Acknowledging && m_state != State::Acknowledging) {
        m_report.outcome = handedOverOutcome(m_options);
        // Told from the event loop, like the report: whoever moved the session on returns first, and a front end
        // that opens a box meanwhile finds the session in a state it can act from.
        if (m_report.committed && !std::exchange(m_handedOverSent, true)) {
            QMetaObject::invokeMethod(
                this,
                [this, report = m_report] {
                    if (!m_abandoned)
                        emit scriptHandedOver(report);
                },
                Qt::QueuedConnection);
        }
    }
    if (state == State::Finished)
        m_report.outcome = wordedByTask(m_report.outcome);
    const State left = std::exchange(m_state, state);
    if (left == state)
        return;
    if (m_options.trace)
        m_options.trace(m_target.text + ": " + std::string(stateName(left)) + " -> " + std::string(stateName(state)));
    if (!m_abandoned)
        emit stateChanged(state);
}

template<class Action> void RouterSession::limit(QTimer &timer, std::chrono::milliseconds interval, Action action)
{
    timer.setSingleShot(true);
    // A limit is waited in full: a coarse timer may fire up to 5 % early.
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(interval);
    QObject::connect(&timer, &QTimer::timeout, this, action);
}

int RouterSession::seconds(std::chrono::milliseconds limit)
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

std::unique_ptr<RouterConnection> RouterSession::newConnection()
{
    auto connection = std::make_unique<RouterConnection>(m_edition, m_script, m_password, *this);
    // The script is written without ever waiting inside the event loop, so no router can hold up another.
    connection->setWaitForWrites(false);
    connection->setTypingHeld([this] { return interruptRequested(); });
    // The connection owns the wait for the first greeting (greetingTimedOut()); after a reboot the wait for the
    // router's return is the limit in all.
    connection->setConnectTimeout(m_options.limits.connect);
    if (m_state == State::Connecting)
        connection->setGreetingTimeout(m_options.limits.greeting);
    connection->setPublicAddressCheck([this](const QString &typed, const QHostAddress &address) {
        if (m_publicCheck) {
            // Asked once, not again at each try to reach it after its reboot.
            return m_state != State::Connecting || m_publicCheck(typed, address);
        }
        // Nobody is there to ask, as the window does: the operator has answered in advance with --allow-public.
        if (!m_options.allowPublic)
            return false;
        // Warned about once, not again at each try to reach it after its reboot.
        if (m_publicNotice && m_state == State::Connecting)
            m_publicNotice(m_target.text, address.toString().toStdString());
        return true;
    });
    // The limits of reading count silence: every delivery starts them afresh, so a router that answers slowly but
    // steadily is read to the end. Whatever the router still says after the script only shows that its shell is
    // still at work.
    QObject::connect(connection.get(), &RouterConnection::received, this, [this] {
        switch (m_state) {
        case State::Reading:
            enter(m_state);
            emit readProgress();
            break;
        case State::Reverting:
        case State::ReadingReturned:
        case State::ReadingBack:
        case State::Committing:
        case State::Quiet:
            enter(m_state);
            break;
        default:
            break;
        }
    });
    QObject::connect(connection.get(), &RouterConnection::connectFinished, this, [this](bool ok) {
        if (ok && m_state == State::Connecting) {
            enter(State::AwaitingGreeting);
        } else if (m_state == State::Reconnecting) {
            // A router that offers no boot identity can only show its reboot by going away: until it was seen gone,
            // a connection is still to the router as it was. Any other is logged into and read, whatever the network
            // did in between: its boot identity tells.
            const bool offersNoIdentity = m_bootBefore && !m_bootBefore->known();
            if (!ok || (offersNoIdentity && !wentAway()))
                tryLater();
        }
    });
    if (m_connectionSetup)
        m_connectionSetup(*connection);
    return connection;
}

void RouterSession::end(RouterReport::Outcome outcome)
{
    m_report.outcome = outcome;
    finish();
}

void RouterSession::endWithin(RouterReport::Outcome outcome, std::chrono::milliseconds limit)
{
    m_report.timeoutSeconds = seconds(limit);
    if (outcome == RouterReport::Outcome::NotBack) {
        // The last read answered showed the boot from before: the reboot did not happen. A router never seen gone
        // and never read as rebooted shows nothing either way.
        if (m_sameBootLast)
            outcome = RouterReport::Outcome::NotRebooted;
        else if (!wentAway())
            outcome = RouterReport::Outcome::NoRebootSeen;
    }
    end(outcome);
}

bool RouterSession::offersIdentity() const
{
    return m_bootBefore && m_bootBefore->known();
}

bool RouterSession::wentAway() const
{
    return m_gone || (m_cutBeforeRead && !offersIdentity());
}

void RouterSession::commitUnknown(const std::string &why)
{
    m_report.reason = why;
    end(RouterReport::Outcome::CommitUnknown);
}

RouterSession::Reboot RouterSession::rebootShownBy(const std::optional<BootIdentity> &now) const
{
    if (!now)
        return Reboot::Unknown;
    // The kernel draws a new boot_id at every boot.
    if (m_bootBefore && !m_bootBefore->bootId.empty() && !now->bootId.empty())
        return now->bootId == m_bootBefore->bootId ? Reboot::Disproven : Reboot::Proven;
    if (!now->uptime)
        return Reboot::Unknown;
    // The router printed its uptime after the read was typed: a router that did not reboot has been up at least
    // that long since the reboot was typed, so a shorter uptime is a boot since. One that rebooted has been up at
    // most as long as it took until the answer was here.
    using Seconds = std::chrono::duration<double>;
    const double sinceReadTyped = Seconds(m_returnReadTyped - m_rebootTyped).count();
    const double sinceAnswer = Seconds(std::chrono::steady_clock::now() - m_rebootTyped).count();
    if (*now->uptime < sinceReadTyped)
        return Reboot::Proven;
    if (*now->uptime > sinceAnswer)
        return Reboot::Disproven;
    return Reboot::Unknown;
}

void RouterSession::greetingTimedOut()
{
    if (m_state == State::AwaitingGreeting)
        endWithin(RouterReport::Outcome::NoGreeting, m_options.limits.greeting);
}

void RouterSession::readTimedOut()
{
    m_report.timeoutSeconds = seconds(m_options.limits.readSilence);
    m_report.silent = true;
    switch (m_state) {
    case State::Reverting:
        // What the revert's read-back found before the limit passed.
        m_report.differences = m_connection->lastRead()->differences();
        end(RouterReport::Outcome::RevertFailed);
        return;
    case State::Reading:
        if (m_options.task == SessionTask::Apply) {
            backupFailed("cannot back up the router's values",
                         "no answer within " + std::to_string(m_report.timeoutSeconds) + " s");
            return;
        }
        break;
    default:
        break;
    }
    end(RouterReport::Outcome::NoAnswer);
}

void RouterSession::readDone(const std::vector<ReadValue> &values)
{
    if (m_state == State::ReadingReturned) {
        switch (rebootShownBy(lastRead() ? lastRead()->boot() : std::nullopt)) {
        case Reboot::Disproven:
            // Still the boot from before: it may yet go down; tried again until the wait is over.
            m_sameBootLast = true;
            tryLater();
            return;
        case Reboot::Unknown:
            // Only the network can tell: a router that was never seen gone is still the router as it was.
            if (!wentAway()) {
                tryLater();
                return;
            }
            m_report.rebootUnproven = true;
            break;
        case Reboot::Proven:
            break;
        }
        m_report.differences = compare(m_sent, values);
        end(m_report.differences.empty() ? RouterReport::Outcome::Confirmed : RouterReport::Outcome::LostAtReboot);
        return;
    }
    // A key without a value was not read: neither its value nor a plan for it can be told.
    std::vector<ReadValue> unread;
    std::copy_if(values.begin(), values.end(), std::back_inserter(unread),
                 [](const ReadValue &value) { return !value.value; });
    if (!unread.empty()) {
        m_report.values = std::move(unread);
        end(RouterReport::Outcome::IncompleteRead);
        return;
    }
    if (m_options.task == SessionTask::Plan) {
        m_report.plan
            = m_options.keepMacs ? planKeepingMacs(m_sent, values) : planChanges(m_sent, values, m_options.randomMacs);
        end(RouterReport::Outcome::Planned);
        return;
    }
    m_report.values = values;
    end(RouterReport::Outcome::Read);
}

// The values the script is about to change are read: they are written to the backup directory before anything
// is typed, and the script goes out only once they are on the disk.
void RouterSession::backupRead(const std::vector<ReadValue> &values)
{
    if (interruptRequested()) {
        interrupt();
        return;
    }
    Backup backup;
    backup.router = m_target.address;
    backup.edition = m_edition;
    backup.time = utcTime(std::chrono::system_clock::now());
    // BackupRead comes only with every key answered.
    for (const ReadValue &read : values)
        backup.values.push_back({ read.key, read.value.value_or(std::string()) });
    std::string error;
    std::string detail;
    const std::optional<std::string> file = writeBackupFile(*m_options.backupDirectory, backup, error, detail);
    if (!file) {
        m_report.backupNotWritten = true;
        backupFailed(error, detail);
        return;
    }
    m_report.backupFile = *file;
    // An interrupt that came while the file was written and flushed is acted on before the first set.
    if (interruptRequested()) {
        interrupt();
        return;
    }
    enter(State::Setting);
    m_connection->proceed();
}

void RouterSession::backupFailed(const std::string &reason, const std::string &detail)
{
    m_connection->stopAnswering();
    m_report.reason = reason;
    m_report.detail = detail;
    end(RouterReport::Outcome::BackupFailed);
}

void RouterSession::checkDrained()
{
    if (m_state == State::HandingOver) {
        if (!handedOver()) {
            if (!m_connection->connected())
                end(RouterReport::Outcome::Disconnected);
            return;
        }
        enter(State::Acknowledging);
    }
    // A script that ends in a reboot ends with the router closing the connection; until then, or until the
    // linger time is up, the connection stays open. Otherwise it is closed once the router has acknowledged every
    // byte and its shell has fallen quiet: a close that found the router's echo unread would reset the
    // connection, and a reset can make the router drop lines it has not read yet.
    if (m_rebootInScript || m_connection->unacknowledgedBytes() > 0)
        return;
    enter(State::Quiet);
}

bool RouterSession::handedOver() const
{
    return m_connection->everythingWritten();
}

// The script, reboot and all, reached the router, and the operator asked to see it come back.
bool RouterSession::waitsForReturn() const
{
    return m_options.limits.waitBack && m_rebootInScript && m_report.succeeded()
        && (m_state == State::HandingOver || m_state == State::Acknowledging || m_state == State::Quiet);
}

void RouterSession::lingerPassed()
{
    if (!waitsForReturn()) {
        finish();
        return;
    }
    // It never closed the connection: until a try to reach it fails, a connection that is made is still to the
    // router as it was before the reboot.
    awaitReturn();
}

void RouterSession::awaitReturn()
{
    m_connection->close();
    m_pause.setInterval(m_options.limits.firstPause);
    enter(State::Returning);
}

void RouterSession::tryLater()
{
    m_connection->close();
    m_pause.setInterval(std::min(m_pause.intervalAsDuration() * 2, m_options.limits.longestPause));
    enter(State::Returning);
}

// A new connection for each try: the dialogue of one connection reads once.
void RouterSession::tryReturn()
{
    takeSetsTyped();
    m_connection.release()->deleteLater();
    m_connection = newConnection();
    m_connection->readOnly(keysOf(m_sent), randomRunNumber());
    enter(State::Reconnecting);
    connect();
}

void RouterSession::takeSetsTyped()
{
    if (m_connection && m_connection->setsTyped())
        m_report.setTyped = true;
}

void RouterSession::finish()
{
    if (m_state == State::Finished)
        return;
    // What a read had found when it ended, however it ended: the window shows it.
    if (reads() && lastRead())
        m_report.readSoFar = lastRead()->values();
    takeSetsTyped();
    enter(State::Finished);
    if (m_connection) {
        if (m_connection->isConnecting())
            m_connection->abandonConnect();
        m_connection->close();
    }
    if (m_abandoned)
        return;
    // Reported from the event loop, once whoever ended the work (a limit, an interrupt) has returned.
    QMetaObject::invokeMethod(
        this, [this] { emit finished(m_report); }, Qt::QueuedConnection);
}
