// One router's session against a loopback router: the phases of an apply, a read and a reboot, the limit of each phase
// (shortened here where a test reaches it), and an interrupt in each phase.

#include "RouterSession.h"

#include "LoopbackRouter.h"
#include "ReadAnswers.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <map>
#include <optional>

using Outcome = RouterReport::Outcome;
using namespace std::chrono_literals;

namespace {

// Generous: a wait ends as soon as what it waits for has happened, and a busy machine may take its time.
constexpr int kWaitMs = 60000;
const QByteArray kLogin = "login: ";
const QByteArray kPassword = "Password: ";
const QByteArray kGreeting = "\r\n\r\nBusyBox v1.01 built-in shell (ash)\r\n# ";
// How the line of the commit, with its status and the boot identity, ends.
const QByteArray kCommitTyped = "/proc/uptime 2>/dev/null)\"\r\n";

// A limit no test means to reach: the stand-in router, on the test's own thread, answers within it however slowly
// a busy machine runs the event loop.
constexpr std::chrono::milliseconds kNeverReached = 60s;

// Limits for a session that is meant to go its whole way: the router's answers are waited for without end (in effect),
// the quiet time after the commit that ends an apply is short, and so are the pauses between tries to reach a
// rebooting router. A test that exercises a limit shortens that one alone.
SessionOptions patientLimits(SessionTask task)
{
    SessionOptions options;
    options.task = task;
    options.limits.greeting = kNeverReached;
    options.limits.linger = kNeverReached;
    options.limits.quietAfterCommit = 50ms;
    options.limits.readSilence = kNeverReached;
    options.limits.readBackSilence = kNeverReached;
    options.limits.firstPause = 20ms;
    options.limits.longestPause = 50ms;
    return options;
}

/// A router that logs root in and runs what a read types: every line of a read is answered from
/// `values` as the shell would print it; everything else is taken without an answer.
struct ShellRouter
{
    LoopbackRouter router;
    std::map<QByteArray, QByteArray> values;
    bool greets = true; ///< greets after the password
    bool answersReads = true;
    bool answersCommit = true; ///< prints the commit's status, even when it answers no read
    /// Its boot identity, as reads print it, and the commit's status.
    readanswers::Kernel kernel { "0b0e1d-1", "86400.00", 0 };
    /// With a value: the read's answers leave a line at a time, this far apart, as a slow but steady shell prints them.
    std::optional<std::chrono::milliseconds> answerEvery;
    QByteArray pending;
    QList<QByteArray> unsent;
    QTimer steady;

    ShellRouter()
    {
        QObject::connect(&steady, &QTimer::timeout, [this] {
            if (unsent.isEmpty())
                return steady.stop();
            router.send(unsent.takeFirst());
        });
        router.onAccept = [](LoopbackRouter &r) { r.send(kLogin); };
        router.onReceive = [this](LoopbackRouter &r, const QByteArray &bytes) {
            pending += bytes;
            for (qsizetype end; (end = pending.indexOf('\r')) >= 0;) {
                const QByteArray line = pending.left(end);
                // The client ends each line with CR LF, as telnet sends a line end.
                pending.remove(0, end + (pending.mid(end, 2) == "\r\n" ? 2 : 1));
                answer(r, line);
            }
        };
    }

    void answer(LoopbackRouter &r, const QByteArray &line)
    {
        if (line == "root") {
            r.send(kPassword);
        } else if (line == "pw") {
            if (greets)
                r.send(kGreeting);
        } else if (const auto out
                   = answersReads || (answersCommit && line.startsWith("nvram commit;"))
                       ? readanswers::answer(std::string_view(line.constData(), std::size_t(line.size())), values,
                                             readanswers::Show::Listed, kernel)
                       : std::nullopt) {
            say(r, QByteArray::fromStdString(*out) + "# ");
        } else if (line.startsWith("nvram set ")) {
            const qsizetype eq = line.indexOf('=');
            values[line.mid(10, eq - 10)] = line.mid(eq + 2, line.size() - eq - 3);
        }
    }

    void say(LoopbackRouter &r, const QByteArray &bytes)
    {
        if (!answerEvery)
            return r.send(bytes);
        // Line by line, as a slow shell prints them.
        for (qsizetype from = 0; from < bytes.size();) {
            const qsizetype end = bytes.indexOf('\n', from);
            const qsizetype next = end < 0 ? bytes.size() : end + 1;
            unsent << bytes.mid(from, next - from);
            from = next;
        }
        if (!steady.isActive())
            steady.start(*answerEvery);
    }

    RouterTarget target() const
    {
        RouterTarget target;
        target.text = router.address().toStdString();
        target.address = { "127.0.0.1", router.port() };
        return target;
    }
};

CommandScript twoKeys(bool reboot)
{
    return makeScript({ { "jhl_vlan", "eth1|5<" }, { "wan_ifname", "eth1.5" } }, Quoting::Double, reboot);
}

} // namespace

class RouterSessionTest : public QObject
{
    Q_OBJECT

private:
    const std::string m_password = "pw";
    std::function<std::string()> password() const
    {
        return [this] { return m_password; };
    }

    /// Runs a job to its end and returns its one report.
    RouterReport run(RouterSession &job)
    {
        QSignalSpy finished(&job, &RouterSession::finished);
        job.start();
        [&] { QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWaitMs); }();
        // Reported once, whatever follows.
        QTest::qWait(50);
        [&] { QCOMPARE(finished.size(), 1); }();
        return finished.isEmpty() ? RouterReport {} : finished.front().front().value<RouterReport>();
    }

private slots:
    void initTestCase() { qRegisterMetaType<RouterReport>(); }

    // Login, script, acknowledgement, quiet: the exact bytes, then Succeeded; with a read-back first, Verified.
    void applyGoesThroughItsPhases_data()
    {
        QTest::addColumn<bool>("verify");
        QTest::addColumn<int>("outcome");
        QTest::addRow("plain") << false << int(Outcome::Succeeded);
        QTest::addRow("verified") << true << int(Outcome::Verified);
    }
    void applyGoesThroughItsPhases()
    {
        QFETCH(bool, verify);
        QFETCH(int, outcome);
        ShellRouter shell;
        SessionOptions options = patientLimits(SessionTask::Apply);
        options.verify = verify;
        RouterSession job(options, shell.target(), twoKeys(false), password());
        const RouterReport report = run(job);
        QCOMPARE(int(report.outcome), outcome);
        QCOMPARE(report.router, shell.target().text);
        const QByteArray received = shell.router.received();
        QVERIFY(
            received.startsWith("root\r\npw\r\nnvram set jhl_vlan=\"eth1|5<\"\r\nnvram set wan_ifname=\"eth1.5\"\r\n"));
        // The commit is typed with its status marker, once the values were read back when asked.
        static const QRegularExpression commit(
            R"re(\r\nnvram commit; printf 'PLC_%d_%d_%s_%s_\\n' \$\(\(\d{9}\*1\)\) \$\? "\$\(cat [^\r]*\)"\r\n$)re");
        QVERIFY2(commit.match(QString::fromLatin1(received)).hasMatch(), received.constData());
        QCOMPARE(received.contains("nvram show"), verify);
        QCOMPARE(shell.router.connections(), 1);
        QVERIFY(report.committed);
        QVERIFY(report.setTyped);
    }

    // Only the commit's own status says it took: one that fails or never answers is reported so, and the reboot after
    // it is never typed. With a backup the live values are put back.
    void theCommitAnswers_data()
    {
        QTest::addColumn<int>("status"); // -1: never answers
        QTest::addColumn<bool>("backup");
        QTest::addColumn<int>("outcome");
        QTest::addRow("fails") << 1 << false << int(Outcome::CommitFailed);
        QTest::addRow("fails, backup put back") << 255 << true << int(Outcome::CommitFailedReverted);
        QTest::addRow("never answers") << -1 << false << int(Outcome::CommitUnknown);
    }
    void theCommitAnswers()
    {
        QFETCH(int, status);
        QFETCH(bool, backup);
        QFETCH(int, outcome);
        ShellRouter shell;
        shell.values["wan_ifname"] = "eth1";
        shell.values["jhl_vlan"] = "";
        shell.kernel.commitStatus = status;
        shell.answersCommit = status >= 0;
        QTemporaryDir dir;
        SessionOptions options = patientLimits(SessionTask::Apply);
        if (backup)
            options.backupDirectory = dir.path().toStdString();
        if (status < 0)
            options.limits.commitSilence = 300ms;
        RouterSession job(options, shell.target(), twoKeys(true), password());
        const RouterReport report = run(job);
        QCOMPARE(int(report.outcome), outcome);
        QVERIFY(!report.succeeded());
        QVERIFY(!report.committed);
        QCOMPARE(report.commitStatus, status >= 0 ? std::optional<int>(status) : std::nullopt);
        QVERIFY(!shell.router.receivedOverall().contains("reboot"));
        if (backup)
            QCOMPARE(shell.values["wan_ifname"], QByteArray("eth1"));
    }

    // Each phase that waits for the router ends at its own limit, with that phase's outcome, and types nothing
    // after it. Only the phase's own limit is short: the phases before it cannot run out of time on a busy machine.
    void eachPhaseEndsAtItsLimit_data()
    {
        QTest::addColumn<int>("task");
        QTest::addColumn<bool>("greets");
        QTest::addColumn<bool>("verify");
        QTest::addColumn<int>("outcome");
        QTest::addRow("greeting") << int(SessionTask::Apply) << false << false << int(Outcome::NoGreeting);
        QTest::addRow("read") << int(SessionTask::Read) << true << false << int(Outcome::NoAnswer);
        QTest::addRow("plan") << int(SessionTask::Plan) << true << false << int(Outcome::NoAnswer);
        QTest::addRow("read-back") << int(SessionTask::Apply) << true << true << int(Outcome::NotVerified);
    }
    void eachPhaseEndsAtItsLimit()
    {
        QFETCH(int, task);
        QFETCH(bool, greets);
        QFETCH(bool, verify);
        QFETCH(int, outcome);
        ShellRouter shell;
        shell.greets = greets;
        shell.answersReads = false;
        SessionOptions options = patientLimits(SessionTask(task));
        options.verify = verify;
        if (!greets)
            options.limits.greeting = 400ms;
        else if (verify)
            options.limits.readBackSilence = 300ms;
        else
            options.limits.readSilence = 400ms;
        RouterSession job(options, shell.target(), twoKeys(true), password());
        const RouterReport report = run(job);
        QCOMPARE(int(report.outcome), outcome);
        QCOMPARE(report.timeoutSeconds, 0); // limits under a second
        QVERIFY(report.differences.empty());
        QVERIFY(!shell.router.received().contains("nvram commit"));
        QTRY_VERIFY_WITH_TIMEOUT(!shell.router.peerOpen(), kWaitMs);
    }

    // Read and plan: the values the router holds, and what an apply would change.
    void readAndPlanReportWhatTheRouterHolds()
    {
        ShellRouter shell;
        shell.values["jhl_vlan"] = "eth1|5<";
        shell.values["wan_ifname"] = "eth1";
        RouterSession plan(patientLimits(SessionTask::Plan), shell.target(), twoKeys(true), password());
        const RouterReport planned = run(plan);
        QCOMPARE(int(planned.outcome), int(Outcome::Planned));
        QCOMPARE(planned.plan.changes, (std::vector<Difference> { { "wan_ifname", "eth1.5", "eth1" } }));
        QVERIFY(!shell.router.received().contains("nvram set"));

        RouterSession read(patientLimits(SessionTask::Read), shell.target(), twoKeys(true), password());
        const RouterReport values = run(read);
        QCOMPARE(int(values.outcome), int(Outcome::Read));
        QCOMPARE(values.values.size(), std::size_t(129));
        QCOMPARE(values.values[1], (ReadValue { "wan_ifname", "eth1" }));
    }

    // The read limit counts silence: the show's lines 20 ms apart take far longer in all than the limit, and the read
    // comes back whole. The limit is a second, well above any pause between two lines a busy machine makes.
    void slowSteadyRouterIsReadWhole()
    {
        constexpr std::chrono::milliseconds limit = 1s;
        ShellRouter shell;
        shell.answerEvery = 20ms;
        shell.values["wan63_ifname"] = "eth64";
        // A router's show lists its whole nvram: some 130 lines here, 2.6 s at least.
        for (int i = 0; i < 128; ++i)
            shell.values["other_key_" + QByteArray::number(i)] = "some value";
        SessionOptions options = patientLimits(SessionTask::Read);
        options.limits.readSilence = limit;
        RouterSession read(options, shell.target(), twoKeys(true), password());
        QElapsedTimer clock;
        clock.start();
        const RouterReport values = run(read);
        // Otherwise a limit on the read as a whole would pass as well.
        QVERIFY(clock.elapsed() > 2 * limit.count());
        QCOMPARE(int(values.outcome), int(Outcome::Read));
        QCOMPARE(values.values.size(), std::size_t(129));
        QVERIFY(std::all_of(values.values.begin(), values.values.end(),
                            [](const ReadValue &value) { return value.value.has_value(); }));
        QVERIFY(std::find(values.values.begin(), values.values.end(), ReadValue { "wan63_ifname", "eth64" })
                != values.values.end());
    }

    // An interrupt before the script is all with the system closes the connection before the commit; after it, the
    // outcome stands.
    void interruptInEachPhase_data()
    {
        QTest::addColumn<QByteArray>("when"); // what the router has received when the interrupt comes
        QTest::addColumn<bool>("verify");
        QTest::addColumn<bool>("answersCommit");
        QTest::addColumn<int>("outcome");
        QTest::addRow("connected, before the greeting")
            << QByteArray("pw\r\n") << false << true << int(Outcome::Interrupted);
        QTest::addRow("reading back") << QByteArray("*1))\r\n") << true << true << int(Outcome::Interrupted);
        QTest::addRow("commit typed, its status not come")
            << kCommitTyped << false << false << int(Outcome::CommitUnknown);
        QTest::addRow("committed") << kCommitTyped << false << true << int(Outcome::Succeeded);
    }
    void interruptInEachPhase()
    {
        QFETCH(QByteArray, when);
        QFETCH(bool, verify);
        QFETCH(bool, answersCommit);
        QFETCH(int, outcome);
        ShellRouter shell;
        shell.greets = when != "pw\r\n";
        shell.answersReads = false;
        shell.answersCommit = answersCommit;
        SessionOptions options = patientLimits(SessionTask::Apply);
        // Nor does the quiet time end the apply before the interrupt comes.
        options.limits.quietAfterCommit = kNeverReached;
        options.verify = verify;
        RouterSession job(options, shell.target(), twoKeys(false), password());
        QSignalSpy finished(&job, &RouterSession::finished);
        job.start();
        QTRY_VERIFY_WITH_TIMEOUT(shell.router.received().endsWith(when), kWaitMs);
        // Committed: once the session has taken the commit's status.
        if (outcome == int(Outcome::Succeeded))
            QTRY_COMPARE_WITH_TIMEOUT(job.state(), RouterSession::State::Quiet, kWaitMs);
        QCOMPARE(finished.size(), 0);
        job.interrupt();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWaitMs);
        const RouterReport report = finished.front().front().value<RouterReport>();
        QCOMPARE(int(report.outcome), outcome);
        QCOMPARE(shell.router.received().contains("nvram commit"), outcome != int(Outcome::Interrupted));
        // Only a router that was typed a set is left with something uncommitted.
        QCOMPARE(report.setTyped, when != "pw\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(!shell.router.peerOpen(), kWaitMs);
    }

    // An interrupt flag that turns while the job is in its own work (the greeting's delivery, the backup's write)
    // is acted on before the first set: no set is typed and nothing is reported done.
    void interruptFlagStopsBeforeTheFirstSet_data()
    {
        QTest::addColumn<QByteArray>("when"); // what the router has received when the flag turns
        QTest::addColumn<bool>("backup");
        QTest::addRow("at the greeting") << QByteArray("pw\r\n") << false;
        QTest::addRow("while the backup is written") << QByteArray("*1))\r\n") << true;
    }
    void interruptFlagStopsBeforeTheFirstSet()
    {
        QFETCH(QByteArray, when);
        QFETCH(bool, backup);
        ShellRouter shell;
        bool interrupted = false;
        const auto typed = shell.router.onReceive;
        shell.router.onReceive = [&](LoopbackRouter &r, const QByteArray &bytes) {
            typed(r, bytes);
            interrupted = interrupted || r.received().endsWith(when);
        };
        QTemporaryDir dir;
        SessionOptions options = patientLimits(SessionTask::Apply);
        options.interruptRequested = [&interrupted] { return interrupted; };
        if (backup)
            options.backupDirectory = dir.path().toStdString();
        RouterSession job(options, shell.target(), twoKeys(true), password());
        const RouterReport report = run(job);
        QCOMPARE(int(report.outcome), int(Outcome::Interrupted));
        QVERIFY(interrupted);
        QVERIFY2(!shell.router.receivedOverall().contains("nvram set"), shell.router.receivedOverall().constData());
    }

    // With a reboot in the script and a wait for the router's return, the router's boot identity tells whether it
    // rebooted, whatever the network showed in between: back at once, or behind a forward that accepts and closes
    // while it boots, it is read and judged. Then it holds the values (Confirmed) or others (LostAtReboot). A router
    // that answers with the boot from before did not reboot (NotRebooted); one that offers no identity is judged by
    // the network alone: gone and back is a reboot not proven, never gone is no reboot seen.
    void rebootAndReturn_data()
    {
        QTest::addColumn<QByteArray>("afterReboot"); // wan_ifname as the router holds it after the reboot; "-": gone
        QTest::addColumn<QString>("network"); // "refuses": refuses connections a while; "stays": goes on listening;
                                              // "forward": accepts and closes the first connections, then answers
        QTest::addColumn<QString>("identity"); // what its kernel offers: "boot id", "uptime" or "none"
        QTest::addColumn<bool>("reboots"); // its boot identity changes
        QTest::addColumn<int>("outcome");
        QTest::addRow("confirmed") << QByteArray("eth1.5") << "refuses" << "boot id" << true << int(Outcome::Confirmed);
        QTest::addRow("lost") << QByteArray("eth1") << "refuses" << "boot id" << true << int(Outcome::LostAtReboot);
        QTest::addRow("not back") << QByteArray("-") << "refuses" << "boot id" << true << int(Outcome::NotBack);
        QTest::addRow("back at once") << QByteArray("eth1") << "stays" << "boot id" << true
                                      << int(Outcome::LostAtReboot);
        QTest::addRow("behind a forward") << QByteArray("eth1.5") << "forward" << "boot id" << true
                                          << int(Outcome::Confirmed);
        QTest::addRow("back at once, uptime") << QByteArray("eth1.5") << "stays" << "uptime" << true
                                              << int(Outcome::Confirmed);
        QTest::addRow("closes and stays up") << QByteArray("eth1.5") << "stays" << "boot id" << false
                                             << int(Outcome::NotRebooted);
        QTest::addRow("closes and stays up, uptime") << QByteArray("eth1.5") << "stays" << "uptime" << false
                                                     << int(Outcome::NotRebooted);
        QTest::addRow("no identity, gone and back") << QByteArray("eth1.5") << "refuses" << "none" << true
                                                    << int(Outcome::Confirmed);
        QTest::addRow("no identity, stays up") << QByteArray("eth1.5") << "stays" << "none" << false
                                               << int(Outcome::NoRebootSeen);
    }
    void rebootAndReturn()
    {
        QFETCH(QByteArray, afterReboot);
        QFETCH(QString, network);
        QFETCH(QString, identity);
        QFETCH(bool, reboots);
        QFETCH(int, outcome);
        ShellRouter shell;
        if (identity != "boot id")
            shell.kernel.bootId.clear();
        if (identity != "uptime")
            shell.kernel.uptime.clear();
        int toClose = 0; // connections the forward accepts and closes while the router boots
        const auto accept = shell.router.onAccept;
        shell.router.onAccept = [&](LoopbackRouter &r) {
            if (toClose > 0) {
                --toClose;
                r.close();
                return;
            }
            accept(r);
        };
        const auto typed = shell.router.onReceive;
        shell.router.onReceive = [&](LoopbackRouter &r, const QByteArray &bytes) {
            typed(r, bytes);
            if (!r.received().endsWith("reboot\r\n"))
                return;
            shell.values["wan_ifname"] = afterReboot;
            if (reboots) {
                shell.kernel.bootId = shell.kernel.bootId.empty() ? "" : "0b0e1d-2";
                shell.kernel.uptime = shell.kernel.uptime.empty() ? "" : "0.00";
            }
            r.close();
            if (network == "forward")
                toClose = 2;
            if (network != "refuses")
                return;
            r.stopListening();
            if (afterReboot != "-")
                QTimer::singleShot(100ms, [&r] { QVERIFY(r.listenAgain()); });
        };
        SessionOptions options = patientLimits(SessionTask::Apply);
        // Short only where the wait must run out: a router that comes back is waited for however long it takes.
        const bool endsWithin = outcome == int(Outcome::NotBack) || outcome == int(Outcome::NotRebooted)
            || outcome == int(Outcome::NoRebootSeen);
        options.limits.waitBack = endsWithin ? 600ms : kNeverReached;
        RouterSession job(options, shell.target(), twoKeys(true), password());
        // The wait counts from the first pause after the reboot's close, and is waited in full.
        QElapsedTimer sinceReturning;
        qint64 waited = -1;
        QObject::connect(&job, &RouterSession::stateChanged, [&](RouterSession::State state) {
            if (state == RouterSession::State::Returning && !sinceReturning.isValid())
                sinceReturning.start();
            if (state == RouterSession::State::Finished)
                waited = sinceReturning.elapsed();
        });
        const RouterReport report = run(job);
        QCOMPARE(int(report.outcome), outcome);
        if (endsWithin)
            QVERIFY2(waited >= 600, std::to_string(waited).c_str());
        QVERIFY(report.committed);
        QCOMPARE(report.rebootUnproven, identity == "none" && outcome == int(Outcome::Confirmed));
        if (outcome == int(Outcome::LostAtReboot))
            QCOMPARE(report.differences, (std::vector<Difference> { { "wan_ifname", "eth1.5", "eth1" } }));
        if (network == "forward")
            QCOMPARE(shell.router.connections(), 4);
        else if (outcome == int(Outcome::Confirmed) || outcome == int(Outcome::LostAtReboot))
            QCOMPARE(shell.router.connections(), 2);
        // Still the router as it was: it was read again, and tried until the wait was over.
        if (outcome == int(Outcome::NotRebooted))
            QVERIFY(shell.router.connections() > 2);
    }

    // The hand-over is told once, as soon as the commit answered 0 and before any wait for the router's return, and
    // the report follows it; a commit that fails hands nothing over.
    void handOverIsToldOnceBeforeTheReport_data()
    {
        QTest::addColumn<bool>("reboot");
        QTest::addColumn<int>("commitStatus");
        QTest::addColumn<QStringList>("told");
        QTest::addRow("without reboot") << false << 0
                                        << QStringList { "handed over: succeeded, committed", "finished: succeeded" };
        QTest::addRow("reboot, waited for") << true << 0
                                            << QStringList { "handed over: succeeded, committed",
                                                             "finished: confirmed" };
        QTest::addRow("commit fails") << true << 1 << QStringList { "finished: commit-failed" };
    }
    void handOverIsToldOnceBeforeTheReport()
    {
        QFETCH(bool, reboot);
        QFETCH(int, commitStatus);
        QFETCH(QStringList, told);
        ShellRouter shell;
        shell.kernel.commitStatus = commitStatus;
        const auto typed = shell.router.onReceive;
        shell.router.onReceive = [&](LoopbackRouter &r, const QByteArray &bytes) {
            typed(r, bytes);
            // Back at once in a new boot, holding what was sent.
            if (r.received().endsWith("reboot\r\n")) {
                shell.kernel.bootId = "0b0e1d-2";
                r.close();
            }
        };
        SessionOptions options = patientLimits(SessionTask::Apply);
        if (reboot)
            options.limits.waitBack = kNeverReached;
        RouterSession job(options, shell.target(), twoKeys(reboot), password());
        QStringList seen;
        int connectionsAtHandOver = 0;
        connect(&job, &RouterSession::scriptHandedOver, this, [&](const RouterReport &report) {
            seen << QString::fromStdString("handed over: " + outcomeKey(report.outcome)
                                           + (report.committed ? ", committed" : ""));
            connectionsAtHandOver = shell.router.connections();
        });
        connect(&job, &RouterSession::finished, this, [&](const RouterReport &report) {
            seen << QString::fromStdString("finished: " + outcomeKey(report.outcome));
        });
        run(job);
        QCOMPARE(seen, told);
        // Told before the router was tried again after its reboot.
        if (seen.size() > 1)
            QCOMPARE(connectionsAtHandOver, 1);
        if (reboot && commitStatus == 0)
            QCOMPARE(shell.router.connections(), 2);
    }

    // A cut before the reboot was handed over is never taken for the reboot's close: the router, still up and holding
    // the sets uncommitted, is never confirmed. With a read-back the cut comes before the commit was typed, so the
    // outcome is known; without one the script may have left the program before the cut, and the router, still
    // answering, is found not to have rebooted.
    void cutBeforeTheRebootIsNeverConfirmed_data()
    {
        QTest::addColumn<QByteArray>("cutAfter");
        QTest::addColumn<bool>("verify");
        QTest::addColumn<QList<int>>("outcomes");
        QTest::addRow("during the read-back")
            << QByteArray("*1))\r\n") << true << QList<int> { int(Outcome::DisconnectedBeforeReboot) };
        QTest::addRow("after the last set")
            << QByteArray("nvram set wan_ifname=\"eth1.5\"\r\n") << false
            << QList<int> { int(Outcome::DisconnectedBeforeReboot), int(Outcome::CommitUnknown) };
    }
    void cutBeforeTheRebootIsNeverConfirmed()
    {
        QFETCH(QByteArray, cutAfter);
        QFETCH(bool, verify);
        QFETCH(QList<int>, outcomes);
        ShellRouter shell;
        const auto typed = shell.router.onReceive;
        shell.router.onReceive = [&](LoopbackRouter &r, const QByteArray &bytes) {
            typed(r, bytes);
            const qsizetype at = r.received().indexOf(cutAfter);
            if (at < 0 || r.connections() > 1)
                return;
            // Whatever came after the cut never reached the shell.
            r.forgetReceivedAfter(at + cutAfter.size());
            r.reset();
        };
        SessionOptions options = patientLimits(SessionTask::Apply);
        // Runs out when the router is found still up.
        options.limits.waitBack = 400ms;
        options.verify = verify;
        RouterSession job(options, shell.target(), twoKeys(true), password());
        const RouterReport report = run(job);
        QVERIFY2(outcomes.contains(int(report.outcome)), outcomeKey(report.outcome).c_str());
        QVERIFY(!report.succeeded());
    }

    // Interrupted after the script and its reboot were handed over, while the router's return is awaited: the
    // return was not seen, and the report says so.
    void interruptWhileWaitingForTheReturn()
    {
        ShellRouter shell;
        const auto typed = shell.router.onReceive;
        shell.router.onReceive = [&](LoopbackRouter &r, const QByteArray &bytes) {
            typed(r, bytes);
            if (r.received().endsWith("reboot\r\n")) {
                r.close();
                r.stopListening();
            }
        };
        SessionOptions options = patientLimits(SessionTask::Apply);
        options.limits.waitBack = kNeverReached;
        RouterSession job(options, shell.target(), twoKeys(true), password());
        QSignalSpy finished(&job, &RouterSession::finished);
        job.start();
        QTRY_VERIFY_WITH_TIMEOUT(shell.router.received().endsWith("reboot\r\n") && !shell.router.peerOpen(), kWaitMs);
        QCOMPARE(finished.size(), 0);
        job.interrupt();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWaitMs);
        const RouterReport report = finished.front().front().value<RouterReport>();
        QCOMPARE(int(report.outcome), int(Outcome::InterruptedWaiting));
        QVERIFY(!report.succeeded());
    }
};

QTEST_GUILESS_MAIN(RouterSessionTest)
#include "RouterSessionTest.moc"
