// What portloom-cli makes of what it is given before it reaches a router: the script it prints for a settings file,
// and the settings, files, passwords and addresses it refuses, warns about or takes once.

#include "CliFixture.h"
#include "CommandScript.h"

#include <QSet>
#include <QTcpServer>

// Runs portloom-cli as a separate process on prepared files, options and environments, and checks
// its exit code, standard output and standard error. Input refused as a whole ends the run with
// exit code 2 before a router is contacted; trouble with single routers is reported router by
// router and ends it with 1. Expected scripts are built in the test process by BuildApplyScript
// and BuildDefaultScript, so the program's reading of the JSON is checked against settings filled
// in by hand. Those settings travel through a Qt Test data column, which is why TWanSettings has
// to be a metatype.
Q_DECLARE_METATYPE(TWanSettings)

class CliInputTest : public QObject, private CliScratch
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row, so the scratch
    // folder is set up before a row writes its site.json or pw there.
    void init() { makeScratch(); }
    // Qt Test finds the rows of a test by name: the slot with the suffix _data has to keep the
    // exact name of the test it feeds.
    void scriptIsTheWindowsText_data();
    void scriptIsTheWindowsText();
    void badSettingsContactNoRouter();
    void filesPastTheirBoundsAreRefusedBeforeAnyRouter_data();
    void filesPastTheirBoundsAreRefusedBeforeAnyRouter();
    void emptyPasswordIsWarnedAbout_data();
    void emptyPasswordIsWarnedAbout();
    void publicAddressesWarnedAboutInAnEmptyNetwork();
    void routerNamedTwiceIsWorkedOnOnce();
};

// Each row pairs a settings file with the TWanSettings it has to amount to. Keys left out of the
// JSON must come out like the members left untouched here, so a changed default on one side alone
// makes a row fail.
void CliInputTest::scriptIsTheWindowsText_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<TWanSettings>("settings");

    TWanSettings start; // the window as it opens: row 1 with 24 WANs on adapter 1, both options ticked
    // Only the switch is set: adapter, first ID and count stay at the defaults of TWanSettings,
    // which the JSON spells out as 1, 1 and 24.
    start.vlan[0].enabled = true;
    QTest::addRow("the window's start") << QByteArray(R"({"vlan": [{"adapter": 1, "firstId": 1, "count": 24}]})")
                                        << start;

    TWanSettings full;
    // The three counts, 20 + 30 + 14, make 64 WANs in all, so a mixed row may name any WAN from 1
    // to 64.
    full.vlan[0].enabled = full.vlan[1].enabled = full.vlan[2].enabled = true;
    full.vlan[0].eth = 3, full.vlan[0].firstId = 1, full.vlan[0].count = 20, full.vlan[0].vlan1 = true;
    full.vlan[1].eth = 8, full.vlan[1].firstId = 4065, full.vlan[1].count = 30; // IDs up to 4094, the last
    full.vlan[2].eth = 1, full.vlan[2].firstId = 10, full.vlan[2].count = 14, full.vlan[2].vlan1 = true;
    for (MixedRow &row : full.mixed)
        row.enabled = true;
    // The file counts WANs from 1 and wanSlot from 0: "wan": 1 becomes slot 0 and "wan": 64
    // becomes slot 63. WAN 1 is named by two rows, adapters 15 and 11, and the settings must still
    // be accepted.
    full.mixed[0].eth = 15, full.mixed[0].wanSlot = 0;
    full.mixed[1].eth = 9, full.mixed[1].wanSlot = 63;
    full.mixed[2].eth = 10, full.mixed[2].wanSlot = 10;
    full.mixed[3].eth = 11, full.mixed[3].wanSlot = 0;
    full.mixed[4].eth = 1, full.mixed[4].wanSlot = 5;
    // Without random MACs the script is the same on each build, so this row is compared byte for
    // byte.
    full.randomMac = false;
    full.reboot = false;
    QTest::addRow("every row, 64 WANs, no MAC, no reboot") << QByteArray(R"({
  "vlan": [
    {"adapter": 3, "firstId": 1, "count": 20, "vlan1": true},
    {"adapter": 8, "firstId": 4065, "count": 30},
    {"adapter": 1, "firstId": 10, "count": 14, "vlan1": true}
  ],
  "mixed": [
    {"adapter": 15, "wan": 1}, {"adapter": 9, "wan": 64}, {"adapter": 10, "wan": 11},
    {"adapter": 11, "wan": 1}, {"adapter": 1, "wan": 6}
  ],
  "randomMac": false,
  "reboot": false
})") << full;

    TWanSettings mixedOnly;
    mixedOnly.mixed[2].enabled = true;
    mixedOnly.mixed[2].eth = 4, mixedOnly.mixed[2].wanSlot = 4;
    QTest::addRow("no VLAN row, one mixed row in the first place")
        << QByteArray(R"({"mixed": [{"adapter": 4, "wan": 5}]})") << [&] {
               // The lambda is called on the spot and edits a copy. What reaches the row has the
               // third mixed row off and the first one on, with adapter 4 and slot 4 for the
               // file's "wan": 5.
               TWanSettings s = mixedOnly;
               // The file's first mixed row is the window's first one.
               s.mixed[2].enabled = false, s.mixed[2].eth = 3, s.mixed[2].wanSlot = 3;
               s.mixed[0].enabled = true, s.mixed[0].eth = 4, s.mixed[0].wanSlot = 4;
               return s;
           }();
}

// The program reads the JSON while this process builds the script straight from the settings
// column; the two texts must agree. A restore script is then checked with and without the reboot,
// once for each data row.
void CliInputTest::scriptIsTheWindowsText()
{
    QFETCH(QByteArray, json);
    QFETCH(TWanSettings, settings);
    writeFile(path(QStringLiteral("site.json")), json);

    CommandScript expected;
    // Settings that BuildApplyScript turns down would leave no script worth comparing, so a
    // mistake in a row stops here.
    QVERIFY(BuildApplyScript(settings, expected).accepted);
    const Run run
        = runCli({ QStringLiteral("script"), QStringLiteral("--settings"), path(QStringLiteral("site.json")) });
    // Compared before the exit code, because QCOMPARE leaves the test at the first mismatch: a
    // failing run then shows its message and not just a number.
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);
    // The program and this test each draw their own MACs, so both texts are masked before they are
    // compared.
    if (settings.randomMac) {
        // Masking would hide a badly formed address, so the start of one is looked for in the raw
        // text. A row without the first VLAN row, such as the one with a mixed row only, is let
        // off this check.
        QVERIFY(!settings.vlan[0].enabled || run.out.contains("mac_wan=\"00:"));
        QCOMPARE(maskMacs(run.out), maskMacs(QByteArray::fromStdString(expected.sCode)));
    } else {
        QCOMPARE(run.out, QByteArray::fromStdString(expected.sCode));
    }

    // The restore script has no settings and no randomness.
    for (const bool reboot : { true, false }) {
        CommandScript restore;
        BuildDefaultScript(reboot, restore);
        // Rebooting is what the program does unasked, so only the other case adds an option.
        QStringList args { QStringLiteral("script"), QStringLiteral("--restore") };
        if (!reboot)
            args << QStringLiteral("--no-reboot");
        const Run restoreRun = runCli(args);
        QCOMPARE(restoreRun.exitCode, 0);
        QCOMPARE(restoreRun.out, QByteArray::fromStdString(restore.sCode));
    }
}

// One listener serves all the runs below. Each run has a usable router address, so only the
// refusal of the settings or the password keeps the program from connecting.
void CliInputTest::badSettingsContactNoRouter()
{
    QTcpServer router;
    QVERIFY(router.listen(QHostAddress::LocalHost, 0));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(router.serverPort());
    writeFile(path(QStringLiteral("site.json")), R"({"vlan": [{"adapter": 1, "firstId": 1, "count": 65}]})");
    // A good password is supplied, so that the count of 65 is the only thing left to refuse.
    writeFile(path(QStringLiteral("pw")), kPassword + '\n');

    const Run run = runCli({ QStringLiteral("apply"), QStringLiteral("--settings"), path(QStringLiteral("site.json")),
                             QStringLiteral("--router"), address, QStringLiteral("--password-file"),
                             path(QStringLiteral("pw")) });
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QByteArray());
    // Line and column count from 1: column 49 is where the value 65 begins, not its key, which
    // starts at column 40.
    QCOMPARE(run.err,
             "portloom-cli: " + path(QStringLiteral("site.json")).toUtf8()
                 + ":1:49: vlan[0].count: found 65; allowed: a whole number from 1 to 64\n");
    // The system completes a connection to a listening socket even while this process waits for
    // the program, so a contact would already be queued here and a wait of 0 ms is enough to see
    // it.
    QVERIFY(!router.waitForNewConnection(0));

    // Without any password source and no terminal, nothing is contacted either.
    writeFile(path(QStringLiteral("site.json")), R"({})");
    // The settings are now an empty object, which passes; the run gets as far as the password and
    // stops there.
    const Run noPassword = runCli({ QStringLiteral("apply"), QStringLiteral("--settings"),
                                    path(QStringLiteral("site.json")), QStringLiteral("--router"), address });
    QCOMPARE(noPassword.exitCode, 2);
    QCOMPARE(noPassword.err,
             QByteArray("portloom-cli: no password: set PORTLOOM_PASSWORD, use --password-file FILE, or run on a "
                        "terminal to be asked\n"));
    QVERIFY(!router.waitForNewConnection(0));

    // A line break or another control character in the password would type what follows it at the root shell.
    const QStringList apply = { QStringLiteral("apply"), QStringLiteral("--settings"),
                                path(QStringLiteral("site.json")), QStringLiteral("--router"), address };
    // One password has a line feed followed by a command, the other a tab: the rule covers control
    // characters in general, not just line ends.
    for (const QString &password : { QStringLiteral("secret\nnvram set pasted_line=1"), QStringLiteral("sec\tret") }) {
        const Run fromEnvironment = runCli(apply, { { QStringLiteral("PORTLOOM_PASSWORD"), password } });
        QCOMPARE(fromEnvironment.exitCode, 2);
        QVERIFY2(fromEnvironment.err.startsWith("portloom-cli: the password holds "), fromEnvironment.err.constData());
        // The message may say what kind of character it found, but must not repeat any of the
        // password. Both passwords begin with "sec", so that piece would give either away.
        QVERIFY(!fromEnvironment.err.contains("secret") && !fromEnvironment.err.contains("sec"));
    }
    // The carriage return sits inside the line. One directly before the line feed is part of a
    // Windows line end and is accepted, as the fleet test with its "\r\n" password file shows.
    writeFile(path(QStringLiteral("pw")), "sec\rret\n");
    const Run fromFile = runCli(apply + QStringList { QStringLiteral("--password-file"), path(QStringLiteral("pw")) });
    QCOMPARE(fromFile.exitCode, 2);
    // Bytes count from 1: s, e and c are 1 to 3, the carriage return is 4.
    QCOMPARE(fromFile.err,
             QByteArray("portloom-cli: the password holds a carriage return at byte 4, which cannot be "
                        "typed on one line; give it without line breaks or other control characters\n"));
    QVERIFY(!router.waitForNewConnection(0));
}

// The rows give an option, the file it names and the error expected after the program's name.
void CliInputTest::filesPastTheirBoundsAreRefusedBeforeAnyRouter_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("file"); // "{}" stands for the test's folder
    QTest::addColumn<QByteArray>("error"); // "{}" as above
    // /dev/zero has no end and reports no useful size, so the program has to count what it reads
    // and stop past 1024 KiB; a check of the file size beforehand would let it read on forever.
    QTest::addRow("endless routers file")
        << "--routers"
        << "/dev/zero" << QByteArray("/dev/zero: larger than 1024 KiB; a routers file is one address a line");
    QTest::addRow("endless settings file")
        << "--settings"
        << "/dev/zero" << QByteArray("/dev/zero: larger than 1024 KiB; a settings file is a few lines");
    // The first ID is allowed and so is the count, but together they are not: 4093 + 3 - 1 = 4095.
    // The error points at column 11, the opening brace of the row, since no single value is to
    // blame.
    QTest::addRow("VLAN IDs past 4094") << "--settings"
                                        << "{}/site.json"
                                        << QByteArray("{}/site.json:1:11: vlan[0]: VLAN IDs 4093 to 4095 pass 4094, "
                                                      "the last VLAN ID; allowed: firstId + count - 1 up to 4094");
}

void CliInputTest::filesPastTheirBoundsAreRefusedBeforeAnyRouter()
{
    QFETCH(QString, option);
    QFETCH(QString, file);
    QFETCH(QByteArray, error);
    // The scratch folder is known only at run time, so the rows carry a placeholder that is filled
    // in here, in the file name and in the message alike.
    file.replace(QStringLiteral("{}"), m_dir->path());
    error.replace("{}", m_dir->path().toUtf8());
    writeFile(path(QStringLiteral("site.json")), R"({"vlan": [{"adapter": 1, "firstId": 4093, "count": 3}]})");
    Emulator router(m_dir->path(), QStringLiteral("r"), kPassword);
    // A routers file is tried with read, which needs no settings. A settings file is tried with
    // apply and the address of the running emulator, so that a contact would show up in its log.
    const Run run = option == QStringLiteral("--routers")
        ? runWith(QStringLiteral("read"), { option, file })
        : runWith(QStringLiteral("apply"), { option, file, QStringLiteral("--router"), router.address() });
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(run.err, "portloom-cli: " + error + "\n");
    QVERIFY(!router.log().contains("connected from"));
}

// The source is the text the warning puts in parentheses; for the file row the test appends the
// path, which is not known yet.
void CliInputTest::emptyPasswordIsWarnedAbout_data()
{
    QTest::addColumn<bool>("fromFile");
    QTest::addColumn<QByteArray>("source");
    QTest::addRow("environment") << false << QByteArray("PORTLOOM_PASSWORD");
    QTest::addRow("file") << true << QByteArray("the first line of ");
}

// An empty password may be the real one, so it is tried; but it is said first, before any router is spoken to.
void CliInputTest::emptyPasswordIsWarnedAbout()
{
    QFETCH(bool, fromFile);
    QFETCH(QByteArray, source);
    Emulator router(m_dir->path(), QStringLiteral("a"), kPassword);
    QVERIFY(router.port() != 0);
    QStringList args { QStringLiteral("restore"), QStringLiteral("--router"), router.address() };
    // Set but empty is different from not set: it counts as a password given, and the run goes on
    // with a warning instead of ending with "no password".
    QMap<QString, QString> environment { { QStringLiteral("PORTLOOM_PASSWORD"), QString() } };
    if (fromFile) {
        // Only the first line counts. It is empty, and the text on the second line must not be
        // taken in its place.
        writeFile(path(QStringLiteral("pw")), "\nsecond line\n");
        args << QStringLiteral("--password-file") << path(QStringLiteral("pw"));
        source += path(QStringLiteral("pw")).toUtf8();
        // The environment now holds the right password, so "wrong password" below also shows that
        // --password-file wins over the variable.
        environment[QStringLiteral("PORTLOOM_PASSWORD")] = QString::fromLatin1(kPassword);
    }
    const Run run = runCli(args, environment);
    // 1 and not 2: the empty password was accepted as input, and it was the router that turned it
    // down.
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, router.address().toLatin1() + "  wrong password\n");
    QCOMPARE(run.err,
             "portloom-cli: warning: the password is empty (" + source
                 + "); every router is asked to log in as root without one\n1 router: 0 succeeded, 1 failed (1 wrong "
                   "password)\nwrong password: "
                 + router.address().toLatin1() + "\n");
}

// Addresses outside the local networks, in a network namespace of its own with nothing but a down loopback: nothing
// can leave the machine. Nobody is there to ask: without --allow-public they are not contacted; with it each gets a
// warning and the connect is tried (and fails).
void CliInputTest::publicAddressesWarnedAboutInAnEmptyNetwork()
{
    const QStringList unshare { QStringLiteral("unshare"), QStringLiteral("-rn") };
    // A trial run of "true" finds out whether this system lets an ordinary user make the
    // namespaces; a missing unshare command gives a nonzero result too, and the test is skipped.
    if (QProcess::execute(unshare.first(), unshare.mid(1) + QStringList { QStringLiteral("true") }) != 0)
        QSKIP("no network namespaces here");
    // Both addresses come from ranges reserved for documentation. One has a port and one has none,
    // and the reports must repeat each as it was named; --jobs 1 keeps them in that order, so the
    // output can be compared as one text.
    const QStringList routers { QStringLiteral("restore"),
                                QStringLiteral("--router"),
                                QStringLiteral("203.0.113.5"),
                                QStringLiteral("--router"),
                                QStringLiteral("198.51.100.7:2323"),
                                QStringLiteral("--json"),
                                QStringLiteral("--jobs"),
                                QStringLiteral("1") };
    const QMap<QString, QString> environment { { QStringLiteral("PORTLOOM_PASSWORD"),
                                                 QString::fromLatin1(kPassword) } };

    const Run refused = runCli(routers, environment, unshare);
    QCOMPARE(refused.exitCode, 1);
    // The end of both report lines, joined by the compiler from adjacent literals; only the router
    // differs.
    const QByteArray notContacted = R"(,"outcome":"connection-failed","reason":"not on a local network",)"
                                    R"("detail":"not contacted: telnet would send the password in clear text; )"
                                    R"(--allow-public connects anyway"})"
                                    "\n";
    QCOMPARE(refused.out,
             R"({"router":"203.0.113.5")" + notContacted + R"({"router":"198.51.100.7:2323")" + notContacted);
    // The same for both runs: the summary groups by outcome, and "not on a local network" and
    // "unreachable" are both failed connections.
    const QByteArray closing = "2 routers: 0 succeeded, 2 failed (2 connection failed)\n"
                               "connection failed: 203.0.113.5, 198.51.100.7:2323\n";
    QCOMPARE(refused.err, closing);

    const Run run = runCli(routers + QStringList { QStringLiteral("--allow-public") }, environment, unshare);
    QCOMPARE(run.exitCode, 1);
    // The reason is now the network's own answer, which shows that the connect was really tried.
    QCOMPARE(run.out,
             QByteArray(R"({"router":"203.0.113.5","outcome":"connection-failed","reason":"unreachable",)"
                        R"("detail":"Network unreachable"})"
                        "\n"
                        R"({"router":"198.51.100.7:2323","outcome":"connection-failed","reason":"unreachable",)"
                        R"("detail":"Network unreachable"})"
                        "\n"));
    QCOMPARE(run.err,
             QByteArray("portloom-cli: warning: 203.0.113.5 is not on a local network; telnet sends the password to "
                        "it in clear text\n"
                        "portloom-cli: warning: 198.51.100.7:2323 is not on a local network; telnet sends the "
                        "password to it in clear text\n")
                 + closing);
}

// Named again further down the routers file (after a tab before its comment) and on the command line: one session, one
// report line, and a warning naming every place it was named.
void CliInputTest::routerNamedTwiceIsWorkedOnOnce()
{
    const QString dir = m_dir->path();
    Emulator first(dir, QStringLiteral("a"), kPassword);
    Emulator second(dir, QStringLiteral("b"), kPassword);
    QVERIFY(first.port() != 0 && second.port() != 0);
    const QByteArray a = first.address().toLatin1();
    const QByteArray b = second.address().toLatin1();
    // Three lines: the first router with a tab before its comment, the second router after a
    // leading tab, and the first router again with a trailing tab. With --router that makes three
    // mentions of the first and one of the second.
    writeFile(path(QStringLiteral("fleet.txt")),
              a + "\t# front room\n\t" + b + "\n127.0.0.1:" + QByteArray::number(first.port()) + "\t\n");
    writeFile(path(QStringLiteral("pw")), kPassword + '\n');

    const Run run = runCli({ QStringLiteral("restore"), QStringLiteral("--no-reboot"), QStringLiteral("--router"),
                             first.address(), QStringLiteral("--routers"), path(QStringLiteral("fleet.txt")),
                             QStringLiteral("--password-file"), path(QStringLiteral("pw")) });
    QCOMPARE(run.exitCode, 0);
    // Without --jobs 1 either router may finish first, so the lines are compared as a set.
    QCOMPARE(linesOf(run.out), (QSet<QByteArray> { a + "  succeeded", b + "  succeeded" }));
    // A set swallows equal lines; the count of line ends is what would reveal a router reported
    // twice.
    QCOMPARE(run.out.count('\n'), 2);
    const QByteArray fleet = path(QStringLiteral("fleet.txt")).toUtf8();
    // The places are listed with the command line first and then the file with its line numbers, 1
    // and 3. The second router, named once, gets no warning.
    QCOMPARE(run.err,
             "portloom-cli: warning: " + a + " is named 3 times (--router, " + fleet + ":1, " + fleet
                 + ":3); it is worked on once\n2 routers: 2 succeeded, 0 failed\n");
    // Counted once the session has closed, with its whole log in.
    QCOMPARE(first.logUntil("closed, ").count("connected from"), 1);
    QCOMPARE(second.logUntil("closed, ").count("connected from"), 1);
}

// Supplies main() with a QCoreApplication, so the test needs no display. The .moc file has to be
// included below because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(CliInputTest)
#include "CliInputTest.moc"
