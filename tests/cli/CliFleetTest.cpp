// Fleets: many routers at once, good and failing ones side by side, from the command line and a routers file, under
// a small limit on open descriptors, and a login whose prompts arrive a byte at a time.

#include "CliFixture.h"
#include "CommandScript.h"
#include "LoopbackRouter.h"
#include "ReadAnswers.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>
#include <QTimer>
#include <map>
#include <memory>
#include <vector>

class CliFleetTest : public QObject, private CliScratch
{
    Q_OBJECT

private slots:
    void init() { makeScratch(); }
    void fleetReportsEveryRouter_data();
    void fleetReportsEveryRouter();
    void allGoodFleetFromARoutersFile();
    void retryRunsExactlyTheRoutersLeft();
    void connectionsWaitForFreeDescriptors_data();
    void connectionsWaitForFreeDescriptors();
    void promptsInPiecesAreAnswered();
};

void CliFleetTest::fleetReportsEveryRouter_data()
{
    QTest::addColumn<bool>("json");
    QTest::addRow("text") << false;
    QTest::addRow("json") << true;
}

// Three good routers (one greeting as the later firmware does), one with another password, a closed port, one that
// never greets, one that hangs up at the login prompt and one that floods, all at once: none holds up another.
void CliFleetTest::fleetReportsEveryRouter()
{
    QFETCH(bool, json);
    const QString dir = m_dir->path();
    std::vector<std::unique_ptr<Emulator>> good;
    good.push_back(std::make_unique<Emulator>(dir, QStringLiteral("a"), kPassword));
    good.push_back(std::make_unique<Emulator>(dir, QStringLiteral("b"), kPassword,
                                              QStringList { QStringLiteral("--greeting"), QStringLiteral("vision") }));
    good.push_back(std::make_unique<Emulator>(dir, QStringLiteral("c"), kPassword));
    Emulator otherPassword(dir, QStringLiteral("d"), kOtherPassword);
    for (const auto &emulator : good)
        QVERIFY(emulator->port() != 0);
    QVERIFY(otherPassword.port() != 0);

    const DeadPort deadPort;
    QVERIFY(deadPort.port() != 0);
    const quint16 closed = deadPort.port();
    // One that takes the connection and never says a word.
    LoopbackRouter silent;
    QVERIFY(silent.port() != 0);
    LoopbackRouter hangsUp;
    QVERIFY(hangsUp.port() != 0);
    hangsUp.onAccept = [](LoopbackRouter &r) {
        r.send("\r\nlogin: ");
        r.close();
    };

    // A router that floods the client with text that never greets, for as long as the client reads.
    LoopbackRouter floods;
    QVERIFY(floods.port() != 0);
    const QByteArray flood = QByteArray("no shell here, just noise\r\n").repeated(2048);
    floods.onAccept = [&flood](LoopbackRouter &r) {
        QTcpSocket *socket = r.peer();
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket, &flood] {
            if (socket->bytesToWrite() < flood.size())
                socket->write(flood);
        });
        r.send(flood);
    };

    const QByteArray settings = R"({"vlan": [{"adapter": 1, "firstId": 100, "count": 8, "vlan1": false},
                                           {"adapter": 2, "firstId": 1, "count": 4, "vlan1": true}],
                                  "mixed": [{"adapter": 5, "wan": 1}], "randomMac": false})";
    writeFile(path(QStringLiteral("site.json")), settings);
    TWanSettings expectedSettings;
    expectedSettings.vlan[0].enabled = expectedSettings.vlan[1].enabled = true;
    expectedSettings.vlan[0].eth = 1, expectedSettings.vlan[0].firstId = 100, expectedSettings.vlan[0].count = 8;
    expectedSettings.vlan[1].eth = 2, expectedSettings.vlan[1].firstId = 1, expectedSettings.vlan[1].count = 4,
    expectedSettings.vlan[1].vlan1 = true;
    expectedSettings.mixed[0].enabled = true, expectedSettings.mixed[0].eth = 5, expectedSettings.mixed[0].wanSlot = 0;
    expectedSettings.randomMac = false;
    CommandScript script;
    QVERIFY(BuildApplyScript(expectedSettings, script).accepted);

    const QString silentAddress = silent.address();
    const QString closedAddress = QStringLiteral("127.0.0.1:%1").arg(closed);
    const QString hangsUpAddress = hangsUp.address();
    const QString floodsAddress = floods.address();
    // Long enough for a good router to greet on a loaded machine; the silent and the flooding ones take this long.
    QStringList args { QStringLiteral("apply"), QStringLiteral("--settings"), path(QStringLiteral("site.json")),
                       QStringLiteral("--timeout"), QStringLiteral("10") };
    for (const QString &address : { good[0]->address(), otherPassword.address(), closedAddress, good[1]->address(),
                                    silentAddress, hangsUpAddress, floodsAddress, good[2]->address() })
        args << QStringLiteral("--router") << address;
    if (json)
        args << QStringLiteral("--json");
    const QString retry = path(QStringLiteral("retry.txt"));
    args << QStringLiteral("--retry") << retry;

    const Run run = runCli(args, { { QStringLiteral("PORTLOOM_PASSWORD"), QString::fromLatin1(kPassword) } });
    QCOMPARE(run.exitCode, 1);

    QSet<QByteArray> expected;
    if (json) {
        for (const auto &emulator : good)
            expected << R"({"router":")" + emulator->address().toLatin1() + R"(","outcome":"succeeded"})";
        expected << R"({"router":")" + otherPassword.address().toLatin1() + R"(","outcome":"wrong-password"})";
        expected << R"({"router":")" + closedAddress.toLatin1()
                + R"(","outcome":"connection-failed","reason":"refused","detail":"Connection refused"})";
        expected << R"({"router":")" + silentAddress.toLatin1() + R"(","outcome":"no-greeting","timeout":10})";
        expected << R"({"router":")" + hangsUpAddress.toLatin1() + R"(","outcome":"disconnected"})";
        expected << R"({"router":")" + floodsAddress.toLatin1() + R"(","outcome":"no-greeting","timeout":10})";
    } else {
        for (const auto &emulator : good)
            expected << emulator->address().toLatin1() + "  succeeded";
        expected << otherPassword.address().toLatin1() + "  wrong password";
        expected << closedAddress.toLatin1() + "  connection failed: refused (Connection refused)";
        expected << silentAddress.toLatin1() + "  no greeting within 10 s";
        expected << hangsUpAddress.toLatin1() + "  disconnected before the whole script was sent";
        expected << floodsAddress.toLatin1() + "  no greeting within 10 s";
    }
    QCOMPARE(linesOf(run.out), expected);
    QCOMPARE(run.out.count('\n'), 8);
    // Standard error is no terminal here: no progress line, only the summary and the routers of each failed outcome,
    // in the order they were named, JSON or not.
    QCOMPARE(run.err,
             "8 routers: 3 succeeded, 5 failed (1 wrong password; 1 connection failed; 1 disconnected before the whole "
             "script was sent; 2 no greeting)\nwrong password: "
                 + otherPassword.address().toLatin1() + "\nconnection failed: " + closedAddress.toLatin1()
                 + "\ndisconnected before the whole script was sent: " + hangsUpAddress.toLatin1()
                 + "\nno greeting: " + silentAddress.toLatin1() + ", " + floodsAddress.toLatin1()
                 + "\nthe 5 routers to retry: " + retry.toUtf8() + "\n");
    // The failed routers, as a routers file, in the order named.
    QByteArrayList retried = readFile(retry).split('\n');
    QVERIFY2(retried.first().startsWith("# the 5 of 8 routers of portloom-cli apply at "), retried.first().constData());
    QCOMPARE(retried.mid(1),
             (QByteArrayList { otherPassword.address().toLatin1(), closedAddress.toLatin1(), silentAddress.toLatin1(),
                               hangsUpAddress.toLatin1(), floodsAddress.toLatin1(), "" }));

    const std::map<QByteArray, QByteArray> values = valuesOf(script);
    QVERIFY(values.size() > 10);
    // Reported once the script has left: the router commits it a moment later.
    for (const auto &emulator : good)
        QTRY_COMPARE_WITH_TIMEOUT(emulator->state(), values, kWaitMs);
    QVERIFY(otherPassword.state().empty());

    // The password is in no command line and no output, the emulators' logs included.
    QVERIFY(!run.cmdline.isEmpty());
    QVERIFY(!run.cmdline.contains(kPassword));
    QVERIFY(!run.out.contains(kPassword) && !run.err.contains(kPassword));
    QByteArray otherLog;
    for (Emulator *emulator : { good[0].get(), good[1].get(), good[2].get(), &otherPassword }) {
        QVERIFY(!emulator->cmdline().isEmpty());
        QVERIFY(!emulator->cmdline().contains(kPassword) && !emulator->cmdline().contains(kOtherPassword));
        // The whole session: the reboot or the program's leaving closes it.
        const QByteArray log = emulator->logUntil("closed, ");
        QVERIFY(!log.contains(kPassword) && !log.contains(kOtherPassword));
        if (emulator == &otherPassword)
            otherLog = log;
    }
    // The wrong password was given once and the login prompt that followed was left unanswered.
    QCOMPARE(otherLog.count("login failed"), 1);
}

void CliFleetTest::allGoodFleetFromARoutersFile()
{
    const QString dir = m_dir->path();
    Emulator first(dir, QStringLiteral("a"), kPassword);
    Emulator second(dir, QStringLiteral("b"), kPassword);
    QVERIFY(first.port() != 0 && second.port() != 0);
    writeFile(path(QStringLiteral("fleet.txt")),
              "# two sites\n" + first.address().toLatin1() + "\n\n" + second.address().toLatin1() + "  # back room\n");
    writeFile(path(QStringLiteral("pw")), kPassword + "\r\n");

    const Run run = runCli({ QStringLiteral("restore"), QStringLiteral("--no-reboot"), QStringLiteral("--routers"),
                             path(QStringLiteral("fleet.txt")), QStringLiteral("--password-file"),
                             path(QStringLiteral("pw")), QStringLiteral("--jobs"), QStringLiteral("1") });
    QCOMPARE(run.exitCode, 0);
    // One at a time: the file's order is the report's order.
    QCOMPARE(run.out, first.address().toLatin1() + "  succeeded\n" + second.address().toLatin1() + "  succeeded\n");
    QCOMPARE(run.err, QByteArray("2 routers: 2 succeeded, 0 failed\n"));

    CommandScript restore;
    BuildDefaultScript(false, restore);
    QTRY_COMPARE_WITH_TIMEOUT(first.state(), valuesOf(restore), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), valuesOf(restore), kWaitMs);
}

// --retry writes the routers that did not succeed as a routers file; given back with --routers, exactly they run, and
// the file is written again for what is left. One that cannot be written fails the run, its reports all shown.
void CliFleetTest::retryRunsExactlyTheRoutersLeft()
{
    const QString dir = m_dir->path();
    Emulator good(dir, QStringLiteral("good"), kPassword);
    Emulator other(dir, QStringLiteral("other"), kOtherPassword);
    DeadPort dead;
    QVERIFY(good.port() != 0 && other.port() != 0 && dead.port() != 0);
    const QByteArray deadAddress = "127.0.0.1:" + QByteArray::number(dead.port());
    writeFile(path(QStringLiteral("fleet.txt")),
              "# the site\n" + deadAddress + "\n" + good.address().toLatin1() + "  # named twice\n"
                  + other.address().toLatin1() + "\n" + good.address().toLatin1() + "\n");
    const QString retry = path(QStringLiteral("retry.txt"));
    const auto restore = [&](const QString &routers, const QByteArray &password, const QString &retryFile) {
        return runCli({ QStringLiteral("restore"), QStringLiteral("--no-reboot"), QStringLiteral("--routers"), routers,
                        QStringLiteral("--retry"), retryFile, QStringLiteral("--jobs"), QStringLiteral("1") },
                      { { QStringLiteral("PORTLOOM_PASSWORD"), QString::fromLatin1(password) } });
    };
    const QByteArray refused = deadAddress + "  connection failed: refused (Connection refused)\n";

    const Run first = restore(path(QStringLiteral("fleet.txt")), kPassword, retry);
    QCOMPARE(first.exitCode, 1);
    QCOMPARE(first.out,
             refused + good.address().toLatin1() + "  succeeded\n" + other.address().toLatin1() + "  wrong password\n");
    QVERIFY2(first.err.endsWith("the 2 routers to retry: " + retry.toUtf8() + "\n"), first.err.constData());
    QVERIFY(good.committed());

    // The other password: the router that refused the first one takes it, the dead one still refuses, and the good
    // one is not contacted again.
    const Run second = restore(retry, kOtherPassword, retry);
    QCOMPARE(second.exitCode, 1);
    QCOMPARE(second.out, refused + other.address().toLatin1() + "  succeeded\n");
    QCOMPARE(second.err,
             "2 routers: 1 succeeded, 1 failed (1 connection failed)\nconnection failed: " + deadAddress
                 + "\nthe router to retry: " + retry.toUtf8() + "\n");
    QVERIFY(!good.log().contains("connected from"));
    const QByteArrayList left = readFile(retry).split('\n');
    QCOMPARE(left.mid(1), (QByteArrayList { deadAddress, "" }));

    // A retry file that cannot be written: a directory in its place, or a folder that is not there. Every report
    // is still shown, and the run fails though every router succeeded.
    writeFile(path(QStringLiteral("good.txt")), good.address().toLatin1() + "\n");
    for (const QString &unwritable : { dir, path(QStringLiteral("missing/retry.txt")) }) {
        const Run run = restore(path(QStringLiteral("good.txt")), kPassword, unwritable);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, good.address().toLatin1() + "  succeeded\n");
        QVERIFY2(run.err.contains("\nportloom-cli: cannot write the routers to retry to " + unwritable.toUtf8() + ": "),
                 run.err.constData());
    }
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".new-")), QStringList());
}

void CliFleetTest::connectionsWaitForFreeDescriptors_data()
{
    QTest::addColumn<QString>("limit");
    QTest::addColumn<bool>("heldBack");
    // Soft and hard limit alike: nothing to raise, so most routers wait their turn.
    QTest::addRow("hard limit 64") << QStringLiteral("64:64") << true;
    // A low soft limit under a high hard one is raised first, and then nothing needs to wait.
    QTest::addRow("soft limit 48 of 4096") << QStringLiteral("48:4096") << false;
}

// A hundred routers and --jobs 1024 under a small limit on open descriptors: none fails for want of one.
void CliFleetTest::connectionsWaitForFreeDescriptors()
{
    QFETCH(QString, limit);
    QFETCH(bool, heldBack);
    if (QProcess::execute(QStringLiteral("prlimit"), { QStringLiteral("--nofile=64:64"), QStringLiteral("true") }) != 0)
        QSKIP("no prlimit here");
    // Routers that prompt for the login and greet at once, and take whatever is typed.
    std::vector<std::unique_ptr<LoopbackRouter>> routers;
    QStringList args { QStringLiteral("restore"), QStringLiteral("--no-reboot"), QStringLiteral("--jobs"),
                       QStringLiteral("1024") };
    QSet<QByteArray> expected;
    for (int i = 0; i < 100; ++i) {
        auto router = std::make_unique<LoopbackRouter>();
        QVERIFY(router->port() != 0);
        router->onAccept
            = [](LoopbackRouter &r) { r.send("router login: \r\nBusyBox v1.12.1 built-in shell (ash)\r\n# "); };
        router->onReceive = [](LoopbackRouter &r, const QByteArray &) {
            if (const auto answer = readanswers::answerToCommit(r.received().toStdString()))
                r.send(QByteArray::fromStdString(*answer));
        };
        args << QStringLiteral("--router") << router->address();
        expected << router->address().toLatin1() + "  succeeded";
        routers.push_back(std::move(router));
    }
    const Run run = runCli(args, { { QStringLiteral("PORTLOOM_PASSWORD"), QString::fromLatin1(kPassword) } },
                           { QStringLiteral("prlimit"), QStringLiteral("--nofile=") + limit, QStringLiteral("--") });
    QCOMPARE(linesOf(run.out), expected);
    QCOMPARE(run.exitCode, 0);
    const QRegularExpression warning(QStringLiteral("^portloom-cli: warning: only \\d+ routers are worked on at once, "
                                                    "not 1024: the system allows no more open connections\n"));
    QCOMPARE(warning.match(QString::fromUtf8(run.err)).hasMatch(), heldBack);
    QVERIFY2(run.err.endsWith("100 routers: 100 succeeded, 0 failed\n"), run.err.constData());
}

// A router whose link passes one byte every 2 ms: every prompt and the greeting arrive in pieces, and the login still
// goes through to the script, each prompt answered once.
void CliFleetTest::promptsInPiecesAreAnswered()
{
    LoopbackRouter router;
    // One queue for everything the router says, so that what follows a prompt never overtakes its last bytes.
    QByteArray queued;
    QTimer link;
    link.setInterval(2);
    QObject::connect(&link, &QTimer::timeout, [&] {
        if (!queued.isEmpty() && router.peer()) {
            router.send(queued.left(1));
            queued.remove(0, 1);
        }
    });
    link.start();
    const auto trickle = [&queued](LoopbackRouter &, const QByteArray &text) { queued += text; };
    router.onAccept = [&](LoopbackRouter &r) { trickle(r, "\r\nrouter login: "); };
    router.onReceive = [&](LoopbackRouter &r, const QByteArray &) {
        if (r.received().endsWith("root\r\n"))
            trickle(r, "Password: ");
        else if (r.received().endsWith("root\r\n" + kPassword + "\r\n"))
            trickle(r, "\r\n\r\nBusyBox v1.01 built-in shell (ash)\r\n# ");
        else if (const auto answer = readanswers::answerToCommit(r.received().toStdString()))
            trickle(r, QByteArray::fromStdString(*answer));
    };
    const Run run = runWith(QStringLiteral("restore"),
                            { QStringLiteral("--no-reboot"), QStringLiteral("--router"), router.address() });
    QVERIFY2(run.out == router.address().toLatin1() + "  succeeded\n", router.received().toHex().constData());
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(router.received().contains("root\r\n" + kPassword + "\r\nnvram set "), router.received().constData());
    QCOMPARE(router.received().count("root\r\n"), 1);
}

QTEST_GUILESS_MAIN(CliFleetTest)
#include "CliFleetTest.moc"
