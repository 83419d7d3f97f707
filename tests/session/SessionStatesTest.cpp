// What a session tells about itself while it works: a signal and a trace line for each change of its state, in the
// order it went through them, and nothing at all once it was abandoned.

#include "LoopbackRouter.h"
#include "RouterSession.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

constexpr int kWaitMs = 60000;

/// Logs root in and takes whatever is typed at its shell without a word, but for the commit's status.
struct QuietShell
{
    LoopbackRouter router;

    QuietShell()
    {
        router.onAccept = [](LoopbackRouter &r) { r.send("login: "); };
        router.onReceive = [](LoopbackRouter &r, const QByteArray &) {
            static const QRegularExpression commit(R"(nvram commit; printf 'PLC_%d_%d_%s_%s_\\n' \$\(\((\d+)\*1\)\) .*\r\n$)");
            if (r.received() == "root\r\n" || r.received() == "root\r")
                r.send("Password: ");
            else if (r.received().endsWith("pw\r\n") && !r.received().contains("nvram"))
                r.send("\r\nBusyBox v1.01 built-in shell (ash)\r\n# ");
            else if (const QRegularExpressionMatch m = commit.match(QString::fromLatin1(r.received())); m.hasMatch())
                r.send("PLC_" + m.captured(1).toLatin1() + "_0___\r\n# ");
        };
    }

    RouterTarget target() const
    {
        RouterTarget target;
        target.text = router.address().toStdString();
        target.address = { "127.0.0.1", router.port() };
        return target;
    }
};

} // namespace

class SessionStatesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qRegisterMetaType<RouterReport>();
        qRegisterMetaType<RouterSession::State>();
    }

    void everyChangeIsSignalledAndTracedOnce()
    {
        QuietShell shell;
        std::vector<std::string> traced;
        SessionOptions options;
        options.limits.quietAfterCommit = 50ms;
        options.trace = [&](const std::string &line) { traced.push_back(line); };
        RouterSession session(options, shell.target(), makeScript({ { "a", "1" } }, Quoting::Double, false),
                              [] { return std::string("pw"); });
        QSignalSpy states(&session, &RouterSession::stateChanged);
        QSignalSpy finished(&session, &RouterSession::finished);
        session.start();
        QVERIFY(finished.wait(kWaitMs));
        QCOMPARE(finished.first().first().value<RouterReport>().outcome, RouterReport::Outcome::Succeeded);

        using State = RouterSession::State;
        std::vector<State> seen;
        for (const QList<QVariant> &signal : states)
            seen.push_back(signal.first().value<State>());
        // Without a reboot the session closes once the router has acknowledged the script and been quiet; while the
        // system still holds some of the script the session is handing it over, which a busy machine may show.
        std::vector<State> steps = seen;
        std::erase(steps, State::HandingOver);
        QCOMPARE(steps, (std::vector<State> { State::AwaitingGreeting, State::Committing, State::Acknowledging,
                                              State::Quiet, State::Finished }));
        const std::string name = shell.router.address().toStdString();
        std::vector<std::string> lines = { name + ": connecting" };
        State from = State::Connecting;
        for (const State to : seen) {
            lines.push_back(name + ": " + std::string(stateName(from)) + " -> " + std::string(stateName(to)));
            from = to;
        }
        QCOMPARE(traced, lines);
    }

    // Abandoned as the script is handed over, from the slot of its state, as the window does when it closes: the
    // hand-over is not told either.
    void abandonedAtTheHandOverTellsNothing()
    {
        QuietShell shell;
        SessionOptions options;
        options.limits.quietAfterCommit = 50ms;
        RouterSession session(options, shell.target(), makeScript({ { "a", "1" } }, Quoting::Double, false),
                              [] { return std::string("pw"); });
        QSignalSpy handedOver(&session, &RouterSession::scriptHandedOver);
        QSignalSpy finished(&session, &RouterSession::finished);
        connect(&session, &RouterSession::stateChanged, this, [&](RouterSession::State state) {
            if (state == RouterSession::State::Acknowledging)
                session.abandon();
        });
        session.start();
        QTRY_COMPARE_WITH_TIMEOUT(session.state(), RouterSession::State::Finished, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!shell.router.peerOpen(), kWaitMs);
        // The commit's answer came, so the hand-over was reached; given the chance, nothing is told.
        QVERIFY(shell.router.received().contains("nvram commit"));
        QTest::qWait(100);
        QCOMPARE(handedOver.count(), 0);
        QCOMPARE(finished.count(), 0);
    }

    void anAbandonedSessionReportsNothing()
    {
        QuietShell shell;
        SessionOptions options;
        options.task = SessionTask::Read;
        RouterSession session(options, shell.target(), CommandScript(), [] { return std::string("pw"); });
        QSignalSpy states(&session, &RouterSession::stateChanged);
        QSignalSpy finished(&session, &RouterSession::finished);
        session.start();
        // Abandoned while it reads, as when the window closes.
        QTRY_VERIFY_WITH_TIMEOUT(shell.router.received().contains("nvram show"), kWaitMs);
        session.abandon();
        QCOMPARE(session.state(), RouterSession::State::Finished);
        QTRY_VERIFY_WITH_TIMEOUT(!shell.router.peerOpen(), kWaitMs);
        // Given the chance, it still says nothing.
        QTest::qWait(100);
        QCOMPARE(finished.count(), 0);
        QVERIFY(states.isEmpty()
                || states.last().first().value<RouterSession::State>() != RouterSession::State::Finished);
    }
};

QTEST_GUILESS_MAIN(SessionStatesTest)
#include "SessionStatesTest.moc"
