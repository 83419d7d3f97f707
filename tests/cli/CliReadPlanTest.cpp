// read and plan, which type nothing that changes a router: what they show, kept MACs, the one process a read of the
// layout starts, and reads that come back incomplete or end early.

#include "CliFixture.h"
#include "LoopbackRouter.h"
#include "ReadAnswers.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <csignal>
#include <map>

class CliReadPlanTest : public QObject, private CliScratch
{
    Q_OBJECT

private slots:
    void init() { makeScratch(); }
    void readAndPlanChangeNothing();
    void keptMacsStayPut();
    void aReadOfTheLayoutIsOneProcess();
    void incompleteReadFails();
    void readSaysHowItEnded_data();
    void readSaysHowItEnded();
    void planShowsEachListOfChangesOnce();
};

// read and plan type nothing that changes a router: the read shows what the router holds, the plan exactly the keys an
// apply would change, and after that apply (no random MACs), nothing.
void CliReadPlanTest::readAndPlanChangeNothing()
{
    writeFile(path(QStringLiteral("r.state")), kOddState);
    Emulator router(m_dir->path(), QStringLiteral("r"), kPassword);
    writeFile(path(QStringLiteral("site.json")),
              R"({"vlan": [{"adapter": 1, "firstId": 1, "count": 2}], "mixed": [{"adapter": 6, "wan": 6}],)"
              R"( "randomMac": false})");
    const QStringList routerArgs { QStringLiteral("--router"), router.address() };
    const QStringList plan { QStringLiteral("--settings"), path(QStringLiteral("site.json")) };

    const Run read = runWith(QStringLiteral("read"), routerArgs);
    QCOMPARE(read.exitCode, 0);
    QCOMPARE(
        read.out,
        router.address().toLatin1()
            + "  read\n"
              "  jhl_vlan \"it's \\\"q\\\" $HOME `id`; a  b\"\n"
              "  wan_ifname \"  two  spaces \", mac_wan \"\"\n"
              "  wan1_ifname {\"hex\": \"636166c3a9205c20ff\"}, mac1_wan \"\"\n"
            // The keys the router does not hold read as empty.
            + [] {
                  QByteArray lines;
                  for (int wan = 2; wan < 64; ++wan) {
                      if (wan != 5)
                          lines += QStringLiteral("  wan%1_ifname \"\", mac%1_wan \"\"\n").arg(wan).toLatin1();
                  }
                  return lines;
              }());
    QCOMPARE(read.err, QByteArray("1 router: 1 read, 0 failed\n"));

    const Run planned = runWith(QStringLiteral("plan"), plan + routerArgs);
    QCOMPARE(planned.exitCode, 0);
    QCOMPARE(planned.out,
             router.address().toLatin1()
                 + "  planned\n"
                   "  jhl_vlan: \"it's \\\"q\\\" $HOME `id`; a  b\" -> \"eth1|1,2<\"\n"
                   "  wan_ifname: \"  two  spaces \" -> \"eth1.1\"\n"
                   "  wan1_ifname: {\"hex\": \"636166c3a9205c20ff\"} -> \"eth1.2\"\n");
    QCOMPARE(router.state().at("other"), QByteArray("kept"));
    // Both sessions whole, the read's and the plan's.
    QByteArray log = router.logUntil("closed, ", 2);
    QVERIFY2(!log.contains("command: nvram set") && !log.contains("commit") && !log.contains("command: reboot"),
             log.constData());

    const Run apply = runWith(QStringLiteral("apply"), plan + routerArgs + QStringList { QStringLiteral("--verify") });
    QCOMPARE(apply.out, router.address().toLatin1() + "  verified\n");
    QByteArray seen;
    QTRY_VERIFY_WITH_TIMEOUT((seen += router.log()).contains("command: reboot"), kWaitMs);
    const Run upToDate = runWith(QStringLiteral("plan"), plan + routerArgs + QStringList { QStringLiteral("--json") });
    QCOMPARE(upToDate.exitCode, 0);
    const QByteArray nothingToDo = "{\"router\":\"" + router.address().toLatin1()
        + "\",\"outcome\":\"planned\",\"changes\":[],\"freshMacs\":0}\n";
    QCOMPARE(upToDate.out, nothingToDo);

    // With random MACs their fresh draw is one count, never "up to date".
    writeFile(path(QStringLiteral("site.json")), R"({"vlan": [{"adapter": 1, "firstId": 1, "count": 2}]})");
    const Run fresh = runWith(QStringLiteral("plan"), plan + routerArgs);
    QCOMPARE(fresh.out, router.address().toLatin1() + "  planned\n  2 MAC addresses drawn afresh\n");
    log = router.log();
    QVERIFY2(!log.contains("command: nvram set"), log.constData());
}

// With MACs kept, a second apply has nothing to change: every WAN that holds an address keeps it (letter case too),
// and only a WAN without one (or with something that is no address) gets one drawn, also when a layout adds a WAN.
void CliReadPlanTest::keptMacsStayPut()
{
    writeFile(path(QStringLiteral("r.state")), "mac_wan=00:aa:bb:cc:dd:ee\nmac1_wan=junk\n");
    Emulator router(m_dir->path(), QStringLiteral("r"), kPassword);
    const QStringList routerArgs { QStringLiteral("--router"), router.address() };
    const QStringList settings { QStringLiteral("--settings"), path(QStringLiteral("site.json")) };
    const QRegularExpression drawn(QStringLiteral("^00(:[0-9A-F]{2}){5}$"));
    const QByteArray planned = router.address().toLatin1() + "  planned\n";

    writeFile(path(QStringLiteral("site.json")),
              R"({"vlan": [{"adapter": 1, "firstId": 1, "count": 2}], "randomMac": "keep", "reboot": false})");
    QCOMPARE(runWith(QStringLiteral("plan"), settings + routerArgs).out,
             planned
                 + "  jhl_vlan: \"\" -> \"eth1|1,2<\"\n  wan_ifname: \"\" -> \"eth1.1\"\n"
                   "  wan1_ifname: \"\" -> \"eth1.2\"\n  1 MAC address drawn afresh\n");
    const Run first
        = runWith(QStringLiteral("apply"), settings + routerArgs + QStringList { QStringLiteral("--verify") });
    QCOMPARE(first.out, router.address().toLatin1() + "  verified\n");
    QVERIFY(router.committed());
    auto state = router.state();
    QCOMPARE(state.at("mac_wan"), QByteArray("00:aa:bb:cc:dd:ee"));
    const QByteArray firstDraw = state.at("mac1_wan");
    QVERIFY2(drawn.match(QString::fromLatin1(firstDraw)).hasMatch(), firstDraw.constData());
    const Run again = runWith(QStringLiteral("plan"), settings + routerArgs);
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(again.out, router.address().toLatin1() + "  up to date\n");

    // A third WAN, with "randomMac": true and --keep-macs on the command line: only the new WAN's MAC is drawn.
    writeFile(path(QStringLiteral("site.json")),
              R"({"vlan": [{"adapter": 1, "firstId": 1, "count": 3}], "randomMac": true, "reboot": false})");
    const QStringList keep { QStringLiteral("--keep-macs") };
    QCOMPARE(runWith(QStringLiteral("plan"), settings + routerArgs + keep).out,
             planned
                 + "  jhl_vlan: \"eth1|1,2<\" -> \"eth1|1,2,3<\"\n  wan2_ifname: \"\" -> \"eth1.3\"\n"
                   "  1 MAC address drawn afresh\n");
    QCOMPARE(runWith(QStringLiteral("apply"), settings + routerArgs + keep).exitCode, 0);
    QVERIFY(router.committed());
    state = router.state();
    QCOMPARE(state.at("mac_wan"), QByteArray("00:aa:bb:cc:dd:ee"));
    QCOMPARE(state.at("mac1_wan"), firstDraw);
    QVERIFY2(drawn.match(QString::fromLatin1(state.at("mac2_wan"))).hasMatch(), state.at("mac2_wan").constData());
    QCOMPARE(runWith(QStringLiteral("plan"), settings + routerArgs + keep).out,
             router.address().toLatin1() + "  up to date\n");

    // A router whose MACs cannot be read gets nothing typed and is reported once.
    writeFile(path(QStringLiteral("other.pw")), kOtherPassword + '\n');
    const Run refused = runCli(QStringList { QStringLiteral("apply"), QStringLiteral("--password-file"),
                                             path(QStringLiteral("other.pw")), QStringLiteral("--json") }
                               + settings + routerArgs + keep);
    QCOMPARE(refused.exitCode, 1);
    QCOMPARE(refused.out, "{\"router\":\"" + router.address().toLatin1() + "\",\"outcome\":\"wrong-password\"}\n");
    QCOMPARE(refused.err,
             "1 router: 0 succeeded, 1 failed (1 wrong password)\nwrong password: " + router.address().toLatin1()
                 + "\n");

    // Keeping MACs needs random MACs to keep.
    writeFile(path(QStringLiteral("site.json")), R"({"randomMac": false})");
    const Run noMacs = runWith(QStringLiteral("plan"), settings + routerArgs + keep);
    QCOMPARE(noMacs.exitCode, 2);
    QVERIFY2(noMacs.err.contains("--keep-macs keeps random MACs"), noMacs.err.constData());
}

// However the layout is read (read, plan, the backup before the first set, the read-back before the commit), the
// router starts one process for it: the emulator counts what each session started, as a shell forks.
void CliReadPlanTest::aReadOfTheLayoutIsOneProcess()
{
    writeFile(path(QStringLiteral("r.state")), kOddState);
    Emulator router(m_dir->path(), QStringLiteral("r"), kPassword);
    writeFile(path(QStringLiteral("site.json")), R"({"vlan": [{"adapter": 1, "firstId": 1, "count": 8}]})");
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("backups")));
    const QStringList routerArgs { QStringLiteral("--router"), router.address() };
    const QStringList settings { QStringLiteral("--settings"), path(QStringLiteral("site.json")) };
    const QStringList backup { QStringLiteral("--backup"), path(QStringLiteral("backups")) };
    const QStringList verify { QStringLiteral("--verify") };
    QByteArray log;
    // What the latest session started, once it has closed.
    const auto processes = [&] {
        static const QRegularExpression closed(QStringLiteral("closed, (\\d+) process"));
        const qsizetype sessions = log.count("closed, ");
        if (!QTest::qWaitFor([&] { return (log += router.log()).count("closed, ") > sessions; }, kWaitMs))
            return -1;
        QRegularExpressionMatch last;
        for (const QRegularExpressionMatch &m : closed.globalMatch(QString::fromLatin1(log)))
            last = m;
        return last.captured(1).toInt();
    };
    // A read of the layout is the show and the two reads of the router's boot identity, however many keys.
    constexpr int aRead = 3;
    QCOMPARE(runWith(QStringLiteral("read"), routerArgs).exitCode, 0);
    QCOMPARE(processes(), aRead);
    QCOMPARE(runWith(QStringLiteral("plan"), settings + routerArgs).exitCode, 0);
    QCOMPARE(processes(), aRead);
    // An apply starts one "nvram" per set and the commit (with its boot identity); a read of the layout adds its own.
    QCOMPARE(runWith(QStringLiteral("apply"), settings + routerArgs).exitCode, 0);
    const int plain = processes();
    QVERIFY(plain > 10);
    QCOMPARE(runWith(QStringLiteral("apply"), settings + routerArgs + verify).exitCode, 0);
    QCOMPARE(processes(), plain + aRead);
    QCOMPARE(runWith(QStringLiteral("apply"), settings + routerArgs + backup).exitCode, 0);
    QCOMPARE(processes(), plain + aRead);
    QCOMPARE(runWith(QStringLiteral("apply"), settings + routerArgs + backup + verify).exitCode, 0);
    QCOMPARE(processes(), plain + 2 * aRead);
}

// read and plan fail a router whose read left keys without a value: one whose answer passed 64 KiB (here 100 KB in
// 4 KB pieces, the end marker in the last), however it arrived, or one never answered.
void CliReadPlanTest::incompleteReadFails()
{
    LoopbackRouter router;
    std::map<std::string, std::string> nvram
        = { { "wan1_ifname", std::string(100 * 1000, 'x') }, { "wan2_ifname", "a\nb" }, { "wan_ifname", "eth1" } };
    QByteArray typed;
    router.onAccept = [](LoopbackRouter &r) { r.send("router login: "); };
    router.onReceive = [&](LoopbackRouter &r, const QByteArray &bytes) {
        typed += bytes;
        for (qsizetype end; (end = typed.indexOf("\r\n")) >= 0;) {
            const QByteArray line = typed.left(end);
            typed.remove(0, end + 2);
            if (line == "root") {
                r.send("\r\nPassword: ");
            } else if (line == kPassword) {
                r.send("\r\nBusyBox v1.12.1 built-in shell (ash)\r\n# ");
            } else if (const auto printed
                       = readanswers::answer(std::string_view(line.constData(), std::size_t(line.size())), nvram)) {
                // wan2_ifname goes on past a line break, so it is asked for on its own: that answer never comes.
                if (line.contains("nvram get"))
                    continue;
                const QByteArray out = QByteArray::fromStdString(*printed) + "# ";
                for (qsizetype at = 0; at < out.size(); at += 4096)
                    r.send(out.mid(at, 4096));
            }
        }
    };
    const QStringList routerArgs { QStringLiteral("--router"), router.address() };
    writeFile(path(QStringLiteral("site.json")), R"({"vlan": [{"adapter": 1, "firstId": 1, "count": 8}]})");
    const QByteArray unread = "wan1_ifname too long (over 64 KiB); wan2_ifname not read";
    const Run read = runWith(QStringLiteral("read"), routerArgs);
    QCOMPARE(read.exitCode, 1);
    QCOMPARE(read.out, router.address().toLatin1() + "  incomplete read: " + unread + "\n");
    QCOMPARE(read.err,
             "1 router: 0 read, 1 failed (1 incomplete read)\nincomplete read: " + router.address().toLatin1() + "\n");
    const Run plan = runWith(QStringLiteral("plan"),
                             { QStringLiteral("--settings"), path(QStringLiteral("site.json")),
                               QStringLiteral("--json"), QStringLiteral("--router"), router.address() });
    QCOMPARE(plan.exitCode, 1);
    QCOMPARE(plan.out,
             "{\"router\":\"" + router.address().toLatin1()
                 + "\",\"outcome\":\"incomplete-read\",\"unread\":[{\"key\":\"wan1_ifname\",\"reason\":"
                   "\"too long (over 64 KiB)\"},{\"key\":\"wan2_ifname\",\"reason\":\"not read\"}]}\n");
    QVERIFY(!router.receivedOverall().contains("nvram set"));
}

// Read and plan change nothing, so what ends them early is worded by the read: a router that closes while its read is
// typed, and Ctrl+C while it is read.
void CliReadPlanTest::readSaysHowItEnded_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("interrupt");
    QTest::addColumn<QByteArray>("said");
    QTest::addColumn<QByteArray>("good");
    const QByteArray closed = "disconnected before the read was done";
    const QByteArray interrupted = "interrupted before the read was done";
    QTest::addRow("read, closed") << QStringLiteral("read") << false << closed << QByteArray("0 read");
    QTest::addRow("plan, closed") << QStringLiteral("plan") << false << closed
                                  << QByteArray("0 would change, 0 up to date");
    QTest::addRow("read, Ctrl+C") << QStringLiteral("read") << true << interrupted << QByteArray("0 read");
}

void CliReadPlanTest::readSaysHowItEnded()
{
    QFETCH(QString, command);
    QFETCH(bool, interrupt);
    QFETCH(QByteArray, said);
    QFETCH(QByteArray, good);
    writeFile(path(QStringLiteral("site.json")), R"({"vlan": [{"adapter": 1, "firstId": 1, "count": 2}]})");
    qint64 pid = 0;
    LoopbackRouter router;
    router.onAccept = [](LoopbackRouter &r) { r.send("login: "); };
    router.onReceive = [&](LoopbackRouter &r, const QByteArray &) {
        if (r.received() == "root\r\n") {
            r.send("Password: ");
        } else if (r.received().endsWith(kPassword + "\r\n")) {
            r.send("\r\n\r\nBusyBox v1.01 built-in shell (ash)\r\n# ");
        } else if (r.received().contains("nvram")) {
            r.onReceive = {};
            if (interrupt)
                ::kill(static_cast<pid_t>(pid), SIGINT);
            else
                r.close();
        }
    };
    QStringList args { QStringLiteral("--router"), router.address() };
    if (command == QStringLiteral("plan"))
        args << QStringLiteral("--settings") << path(QStringLiteral("site.json"));
    const Run run = runWith(command, args, [&pid](QProcess &process) {
        QObject::connect(&process, &QProcess::started, &process, [&pid, &process] { pid = process.processId(); });
    });
    const QByteArray address = router.address().toLatin1();
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, address + "  " + said + "\n");
    QCOMPARE(run.err, "1 router: " + good + ", 1 failed (1 " + said + ")\n" + said + ": " + address + "\n");
    QVERIFY(!run.err.contains("uncommitted"));
}

// plan in text shows a list of changes that several routers share once, cut after ten changes, then the routers; a
// router with other changes and one up to date stand apart, and the summary counts them. JSON keeps a whole list per
// router.
void CliReadPlanTest::planShowsEachListOfChangesOnce()
{
    writeFile(path(QStringLiteral("site.json")),
              R"({"vlan": [{"adapter": 1, "firstId": 1, "count": 12}], "randomMac": false, "reboot": false})");
    writeFile(path(QStringLiteral("c.state")), kOddState);
    Emulator a(m_dir->path(), QStringLiteral("a"), kPassword);
    Emulator b(m_dir->path(), QStringLiteral("b"), kPassword);
    Emulator c(m_dir->path(), QStringLiteral("c"), kPassword);
    Emulator d(m_dir->path(), QStringLiteral("d"), kPassword);
    const QStringList settings { QStringLiteral("--settings"), path(QStringLiteral("site.json")) };
    QCOMPARE(
        runWith(QStringLiteral("apply"), settings + QStringList { QStringLiteral("--router"), d.address() }).exitCode,
        0);
    QVERIFY(d.committed());
    QStringList fleet = settings;
    for (const Emulator *router : { &a, &b, &c, &d })
        fleet << QStringLiteral("--router") << router->address();

    const Run json = runWith(QStringLiteral("plan"), fleet + QStringList { QStringLiteral("--json") });
    QCOMPARE(json.exitCode, 0);
    QByteArrayList lines = json.out.split('\n');
    QCOMPARE(lines.size(), 5);
    QByteArray changes;
    for (const QByteArray &line : lines) {
        const QJsonObject report = QJsonDocument::fromJson(line).object();
        if (report.value(QStringLiteral("router")).toString() != a.address())
            continue;
        const QJsonArray all = report.value(QStringLiteral("changes")).toArray();
        QCOMPARE(all.size(), 13);
        for (qsizetype i = 0; i < 10; ++i) {
            const QJsonObject change = all.at(i).toObject();
            changes += "  " + change.value(QStringLiteral("key")).toString().toLatin1() + ": \""
                + change.value(QStringLiteral("current")).toString().toLatin1() + "\" -> \""
                + change.value(QStringLiteral("planned")).toString().toLatin1() + "\"\n";
        }
    }
    QVERIFY(changes.startsWith("  jhl_vlan: \"\" -> \"eth1|1,2,3,4,5,6,7,8,9,10,11,12<\"\n"));

    const Run text = runWith(QStringLiteral("plan"), fleet);
    QCOMPARE(text.exitCode, 0);
    const QByteArray shared = "2 routers  planned\n" + changes + "  and 3 more\n  on " + a.address().toLatin1() + ", "
        + b.address().toLatin1() + "\n" + c.address().toLatin1() + "  planned\n";
    QVERIFY2(text.out.startsWith(shared), text.out.constData());
    QVERIFY2(text.out.endsWith("\n" + d.address().toLatin1() + "  up to date\n"), text.out.constData());
    QCOMPARE(text.out.count(" planned\n"), 2);
    QCOMPARE(text.err, QByteArray("4 routers: 3 would change, 1 up to date, 0 failed\n"));
}

QTEST_GUILESS_MAIN(CliReadPlanTest)
#include "CliReadPlanTest.moc"
