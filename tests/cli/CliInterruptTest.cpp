// Ctrl+C (SIGINT) part way through a run: every router is accounted for, those under way and those not started.

#include "CliFixture.h"
#include "LoopbackRouter.h"

#include <QDir>
#include <QTimer>
#include <csignal>

class CliInterruptTest : public QObject, private CliScratch
{
    Q_OBJECT

private slots:
    void init() { makeScratch(); }
    void interruptAccountsForEveryRouter_data();
    void interruptAccountsForEveryRouter();
    void interruptWhileWaitingBack();
};

// Ctrl+C while the first of three routers is still waiting for its greeting: it is closed and said to have been
// interrupted before any set was typed, the other two are said not to have been started, and the program ends with the
// summary and the routers of each outcome named; the retry file names all three.
void CliInterruptTest::interruptAccountsForEveryRouter_data()
{
    QTest::addColumn<bool>("othersWait");
    // With one job the other two routers wait their turn; with enough jobs all three are under way when it comes.
    QTest::addRow("routers waiting") << true;
    QTest::addRow("every router under way") << false;
}

void CliInterruptTest::interruptAccountsForEveryRouter()
{
    QFETCH(bool, othersWait);
    const QString dir = m_dir->path();
    Emulator first(dir, QStringLiteral("a"), kPassword);
    Emulator second(dir, QStringLiteral("b"), kPassword);
    QVERIFY(first.port() != 0 && second.port() != 0);
    qint64 pid = 0;
    // Takes the connection, never greets, and has the operator press Ctrl+C.
    LoopbackRouter silent;
    QVERIFY(silent.port() != 0);
    silent.onAccept = [&pid](LoopbackRouter &) {
        QProcess::execute(QStringLiteral("kill"), { QStringLiteral("-INT"), QString::number(pid) });
    };
    const QByteArray silentAddress = silent.address().toLatin1();

    const QString retry = path(QStringLiteral("retry.txt"));
    QStringList args { QStringLiteral("restore"), QStringLiteral("--router"), QString::fromLatin1(silentAddress),
                       QStringLiteral("--retry"), retry };
    if (othersWait)
        args << QStringLiteral("--router") << first.address() << QStringLiteral("--router") << second.address()
             << QStringLiteral("--jobs") << QStringLiteral("1");
    const Run run = runCli(args, { { QStringLiteral("PORTLOOM_PASSWORD"), QString::fromLatin1(kPassword) } }, {},
                           [&pid](QProcess &process) {
                               QObject::connect(&process, &QProcess::started, &process,
                                                [&pid, &process] { pid = process.processId(); });
                           });
    QCOMPARE(run.exitCode, 1);
    const QByteArray closed = "interrupted before any set was typed";
    if (!othersWait) {
        // Nothing waits, so the summary must still come exactly once.
        QCOMPARE(run.out, silentAddress + "  " + closed + "\n");
        QCOMPARE(run.err,
                 "1 router: 0 succeeded, 1 failed (1 " + closed + ")\n" + closed + ": " + silentAddress
                     + "\nthe router to retry: " + retry.toUtf8() + "\n");
        return;
    }
    QCOMPARE(run.out,
             silentAddress + "  " + closed + "\n" + first.address().toLatin1() + "  not started\n"
                 + second.address().toLatin1() + "  not started\n");
    QCOMPARE(run.err,
             "3 routers: 0 succeeded, 3 failed (1 " + closed + "; 2 not started)\n" + closed + ": " + silentAddress
                 + "\nnot started: " + first.address().toLatin1() + ", " + second.address().toLatin1()
                 + "\nthe 3 routers to retry: " + retry.toUtf8() + "\n");
    QVERIFY(!first.log().contains("connected from") && !second.log().contains("connected from"));
    QCOMPARE(readFile(retry).split('\n').mid(1),
             (QByteArrayList { silentAddress, first.address().toLatin1(), second.address().toLatin1(), "" }));
}

// Ctrl+C while the router's return is awaited: the return was not seen, and the run says so and fails. The router
// was typed its sets, so the closing lines give the rollback command for its backup, which a shell reads back as the
// backup's very name, quotes and spaces in the folder's name and all.
void CliInterruptTest::interruptWhileWaitingBack()
{
    writeFile(path(QStringLiteral("site.json")), R"({"vlan": [{"adapter": 1, "firstId": 1, "count": 2}]})");
    const QString backups = path(QStringLiteral("back up's $HOME"));
    Emulator router(m_dir->path(), QStringLiteral("r"), kPassword,
                    { QStringLiteral("--reboot-ms"), QStringLiteral("60000") });
    QByteArray log;
    const Run run = runWith(QStringLiteral("apply"),
                            { QStringLiteral("--settings"), path(QStringLiteral("site.json")),
                              QStringLiteral("--router"), router.address(), QStringLiteral("--wait-back"),
                              QStringLiteral("120"), QStringLiteral("--backup"), backups },
                            [&](QProcess &process) {
                                auto *watch = new QTimer(&process);
                                QObject::connect(watch, &QTimer::timeout, &process, [&, watch] {
                                    log += router.log();
                                    if (!log.contains("rebooting"))
                                        return;
                                    watch->stop();
                                    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
                                });
                                watch->start(20);
                            });
    QCOMPARE(run.exitCode, 1);
    const QStringList files = QDir(backups).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    const QByteArray backup = (backups + QLatin1Char('/') + files.first()).toUtf8();
    const QByteArray waiting = "interrupted while waiting for the router to come back";
    QCOMPARE(run.out, router.address().toLatin1() + "  " + waiting + " (backup \"" + backup + "\")\n");
    const QByteArray command = "  portloom-cli rollback --backup ";
    // Its commit answered 0 before the reboot was typed: it is named as committed.
    const QByteArray committed = "committed, then " + waiting;
    const QByteArray said = "1 router: 0 confirmed after reboot, 1 failed (1 " + committed + ")\n" + committed
        + ":\n  " + router.address().toLatin1() + "\nbackups: " + backups.toUtf8()
        + "\nto roll back the router that committed or was typed a set:\n" + command;
    QVERIFY2(run.err.startsWith(said) && run.err.endsWith("\n") && run.err.count('\n') == 6, run.err.constData());
    QProcess shell;
    shell.start(QStringLiteral("sh"),
                { QStringLiteral("-c"),
                  QStringLiteral("printf '%s\\n' ") + QString::fromUtf8(run.err.mid(said.size()).chopped(1)) });
    QVERIFY(shell.waitForFinished(kWaitMs));
    QCOMPARE(shell.readAllStandardOutput(), backup + "\n");
}

QTEST_GUILESS_MAIN(CliInterruptTest)
#include "CliInterruptTest.moc"
