#include "CommandScript.h"
#include "EmulatorStart.h"
#include "LoopbackRouter.h"
#include "ReadAnswers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

Q_DECLARE_METATYPE(TWanSettings)

namespace {

const QByteArray kPassword = "Fleet-pw-7341";
const QByteArray kOtherPassword = "Another-pw-9915";
// Only guards against a hung process; nothing here measures speed.
constexpr int kWaitMs = 60000;

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QByteArray cmdline; ///< the program's command line as the system shows it to other users
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray commandLineOf(qint64 pid)
{
    return readFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
}

// Runs portloom-cli with `env` added to a clean environment and stdin closed (never a terminal). The test's own
// event loop keeps running meanwhile, so loopback servers in the test can answer. `prepare` may change how the process
// is started (its output channels, say) before it is.
Run runCli(const QStringList &args, const QMap<QString, QString> &env = {}, const QStringList &wrapper = {},
           const std::function<void(QProcess &)> &prepare = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("PORTLOOM_PASSWORD"));
    for (auto it = env.begin(); it != env.end(); ++it)
        environment.insert(it.key(), it.value());
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    Run run;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    // Read as soon as the program runs, and again until the system shows it (a sanitizer may re-execute it).
    QTimer probe;
    probe.setInterval(2);
    QObject::connect(&probe, &QTimer::timeout, &loop, [&] {
        if (run.cmdline.isEmpty() && process.state() == QProcess::Running)
            run.cmdline = commandLineOf(process.processId());
    });
    QObject::connect(&process, &QProcess::started, &loop, [&] {
        run.cmdline = commandLineOf(process.processId());
        probe.start();
    });
    QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
    if (prepare)
        prepare(process);
    if (wrapper.isEmpty())
        process.start(QStringLiteral(PORTLOOM_CLI_BINARY), args);
    else
        process.start(wrapper.first(), wrapper.mid(1) + QStringList { QStringLiteral(PORTLOOM_CLI_BINARY) } + args);
    loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// One real emulator on a free loopback port, its password given in a file, its nvram in a state file.
class Emulator
{
public:
    Emulator(const QString &dir, const QString &name, const QByteArray &password, const QStringList &extra = {})
        : m_stateFile(dir + QLatin1Char('/') + name + QStringLiteral(".state"))
    {
        const QString passwordFile = dir + QLatin1Char('/') + name + QStringLiteral(".pw");
        writeFile(passwordFile, password + '\n');
        m_process.start(QStringLiteral(PORTLOOM_ROUTER_BINARY),
                        QStringList { QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                      QStringLiteral("--password-file"), passwordFile, QStringLiteral("--state"),
                                      m_stateFile }
                            + extra);
        if (!m_process.waitForStarted(kWaitMs))
            return;
        m_port = waitForListening(m_process);
        m_cmdline = commandLineOf(m_process.processId());
    }

    ~Emulator()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    quint16 port() const { return m_port; }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    QByteArray cmdline() const { return m_cmdline; }
    QByteArray log() { return m_process.readAllStandardError(); }
    /// What the emulator logged since the last look, read until `needle` is in it `count` times or a minute has
    /// passed. What a router does after the program has ended (the commit of a script that has left, a session's
    /// close) is logged a moment later, and on a busy machine a long moment.
    QByteArray logUntil(const QByteArray &needle, qsizetype count = 1)
    {
        QByteArray seen = log();
        // Past the limit the caller's check on what came shows what is missing.
        static_cast<void>(QTest::qWaitFor(
            [&] { return seen.count(needle) >= count || (seen += log()).count(needle) >= count; }, kWaitMs));
        return seen;
    }
    /// True once the emulator has logged a commit after the last look (its state file is then written).
    bool committed() { return logUntil("commit, ").contains("commit, "); }

    /// The committed nvram, KEY -> VALUE.
    std::map<QByteArray, QByteArray> state() const
    {
        std::map<QByteArray, QByteArray> values;
        for (const QByteArray &line : readFile(m_stateFile).split('\n')) {
            const qsizetype eq = line.indexOf('=');
            if (eq > 0)
                values[line.left(eq)] = line.mid(eq + 1);
        }
        return values;
    }

private:
    QProcess m_process;
    QString m_stateFile;
    quint16 m_port = 0;
    QByteArray m_cmdline;
};

// What a router's committed nvram holds after the script: every "nvram set KEY="VALUE"" line, the last one winning.
std::map<QByteArray, QByteArray> valuesOf(const CommandScript &script)
{
    std::map<QByteArray, QByteArray> values;
    const QRegularExpression set(QStringLiteral("^nvram set ([^=]+)=\"(.*)\"$"));
    for (const std::string &line : script.slCmd) {
        const auto match = set.match(QString::fromStdString(line));
        if (match.hasMatch())
            values[match.captured(1).toLatin1()] = match.captured(2).toLatin1();
    }
    return values;
}

QSet<QByteArray> linesOf(const QByteArray &text)
{
    QSet<QByteArray> lines;
    for (const QByteArray &line : text.split('\n')) {
        if (!line.isEmpty())
            lines.insert(line);
    }
    return lines;
}

QByteArray maskMacs(QByteArray text)
{
    static const QRegularExpression mac(QStringLiteral("00(:[0-9A-F]{2}){5}"));
    return QString::fromLatin1(text).replace(mac, QStringLiteral("MAC")).toLatin1();
}

/// A loopback port that refuses connections for as long as the object lives: a socket is bound to it and never
/// listens, so the system answers every connect with a reset and gives the port to no other listener meanwhile.
class DeadPort
{
public:
    DeadPort()
        : m_fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), size) == 0
            && ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~DeadPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    DeadPort(const DeadPort &) = delete;
    DeadPort &operator=(const DeadPort &) = delete;

    quint16 port() const { return m_port; }

private:
    int m_fd;
    quint16 m_port = 0;
};

} // namespace

class CliTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void scriptIsTheWindowsText_data();
    void scriptIsTheWindowsText();
    void badSettingsContactNoRouter();
    void fleetReportsEveryRouter_data();
    void fleetReportsEveryRouter();
    void allGoodFleetFromARoutersFile();
    void verifiedFleetCommitsOnlyWhereEveryValueMatches();
    void publicAddressesWarnedAboutInAnEmptyNetwork();
    void readAndPlanChangeNothing();
    void aReadOfTheLayoutIsOneProcess();
    void incompleteReadFails();
    void keptMacsStayPut();
    void backupAndRollbackBringBackEveryByte();
    void failedVerifyWithABackupIsTypedBack();
    void rollbackTakesEveryFileAfterOneBackup();
    void backupDirectoryIsMadeOrRefusedBeforeAnyRouter_data();
    void backupDirectoryIsMadeOrRefusedBeforeAnyRouter();
    void filesPastTheirBoundsAreRefusedBeforeAnyRouter_data();
    void filesPastTheirBoundsAreRefusedBeforeAnyRouter();
    void waitBackSeesWhatTheRouterKept();
    void routerNamedTwiceIsWorkedOnOnce();
    void lostOutputIsReportedAndTheWorkGoesOn();
    void connectionsWaitForFreeDescriptors_data();
    void connectionsWaitForFreeDescriptors();
    void emptyPasswordIsWarnedAbout_data();
    void emptyPasswordIsWarnedAbout();
    void interruptAccountsForEveryRouter_data();
    void interruptAccountsForEveryRouter();
    void interruptWhileWaitingBack();
    void promptsInPiecesAreAnswered();
    void readSaysHowItEnded_data();
    void readSaysHowItEnded();
    void passwordPromptInAShellWithJobControl();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString &name) const { return m_dir->filePath(name); }
    /// portloom-cli COMMAND with the password file "pw" (written here) and `args`.
    Run runWith(const QString &command, const QStringList &args, const std::function<void(QProcess &)> &prepare = {})
    {
        writeFile(path(QStringLiteral("pw")), kPassword + '\n');
        return runCli(QStringList { command, QStringLiteral("--password-file"), path(QStringLiteral("pw")) } + args, {},
                      {}, prepare);
    }
};

void CliTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void CliTest::scriptIsTheWindowsText_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<TWanSettings>("settings");

    TWanSettings start; // the window as it opens: row 1 with 24 WANs on adapter 1, both options ticked
    start.vlan[0].enabled = true;
    QTest::addRow("the window's start") << QByteArray(R"({"vlan": [{"adapter": 1, "firstId": 1, "count": 24}]})")
                                        << start;

    TWanSettings full;
    full.vlan[0].enabled = full.vlan[1].enabled = full.vlan[2].enabled = true;
    full.vlan[0].eth = 3, full.vlan[0].firstId = 1, full.vlan[0].count = 20, full.vlan[0].vlan1 = true;
    full.vlan[1].eth = 8, full.vlan[1].firstId = 4065, full.vlan[1].count = 30; // IDs up to 4094, the last
    full.vlan[2].eth = 1, full.vlan[2].firstId = 10, full.vlan[2].count = 14, full.vlan[2].vlan1 = true;
    for (MixedRow &row : full.mixed)
        row.enabled = true;
    full.mixed[0].eth = 15, full.mixed[0].wanSlot = 0;
    full.mixed[1].eth = 9, full.mixed[1].wanSlot = 63;
    full.mixed[2].eth = 10, full.mixed[2].wanSlot = 10;
    full.mixed[3].eth = 11, full.mixed[3].wanSlot = 0;
    full.mixed[4].eth = 1, full.mixed[4].wanSlot = 5;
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
               TWanSettings s = mixedOnly;
               // The file's first mixed row is the window's first one.
               s.mixed[2].enabled = false, s.mixed[2].eth = 3, s.mixed[2].wanSlot = 3;
               s.mixed[0].enabled = true, s.mixed[0].eth = 4, s.mixed[0].wanSlot = 4;
               return s;
           }();
}

void CliTest::scriptIsTheWindowsText()
{
    QFETCH(QByteArray, json);
    QFETCH(TWanSettings, settings);
    writeFile(path(QStringLiteral("site.json")), json);

    CommandScript expected;
    QVERIFY(BuildApplyScript(settings, expected).accepted);
    const Run run
        = runCli({ QStringLiteral("script"), QStringLiteral("--settings"), path(QStringLiteral("site.json")) });
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);
    if (settings.randomMac) {
        QVERIFY(!settings.vlan[0].enabled || run.out.contains("mac_wan=\"00:"));
        QCOMPARE(maskMacs(run.out), maskMacs(QByteArray::fromStdString(expected.sCode)));
    } else {
        QCOMPARE(run.out, QByteArray::fromStdString(expected.sCode));
    }

    // The restore script has no settings and no randomness.
    for (const bool reboot : { true, false }) {
        CommandScript restore;
        BuildDefaultScript(reboot, restore);
        QStringList args { QStringLiteral("script"), QStringLiteral("--restore") };
        if (!reboot)
            args << QStringLiteral("--no-reboot");
        const Run restoreRun = runCli(args);
        QCOMPARE(restoreRun.exitCode, 0);
        QCOMPARE(restoreRun.out, QByteArray::fromStdString(restore.sCode));
    }
}

void CliTest::badSettingsContactNoRouter()
{
    QTcpServer router;
    QVERIFY(router.listen(QHostAddress::LocalHost, 0));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(router.serverPort());
    writeFile(path(QStringLiteral("site.json")), R"({"vlan": [{"adapter": 1, "firstId": 1, "count": 65}]})");
    writeFile(path(QStringLiteral("pw")), kPassword + '\n');

    const Run run = runCli({ QStringLiteral("apply"), QStringLiteral("--settings"), path(QStringLiteral("site.json")),
                             QStringLiteral("--router"), address, QStringLiteral("--password-file"),
                             path(QStringLiteral("pw")) });
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(run.err,
             "portloom-cli: " + path(QStringLiteral("site.json")).toUtf8()
                 + ":1:49: vlan[0].count: found 65; allowed: a whole number from 1 to 64\n");
    QVERIFY(!router.waitForNewConnection(0));

    // Without any password source and no terminal, nothing is contacted either.
    writeFile(path(QStringLiteral("site.json")), R"({})");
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
    for (const QString &password : { QStringLiteral("secret\nnvram set pasted_line=1"), QStringLiteral("sec\tret") }) {
        const Run fromEnvironment = runCli(apply, { { QStringLiteral("PORTLOOM_PASSWORD"), password } });
        QCOMPARE(fromEnvironment.exitCode, 2);
        QVERIFY2(fromEnvironment.err.startsWith("portloom-cli: the password holds "), fromEnvironment.err.constData());
        QVERIFY(!fromEnvironment.err.contains("secret") && !fromEnvironment.err.contains("sec"));
    }
    writeFile(path(QStringLiteral("pw")), "sec\rret\n");
    const Run fromFile = runCli(apply + QStringList { QStringLiteral("--password-file"), path(QStringLiteral("pw")) });
    QCOMPARE(fromFile.exitCode, 2);
    QCOMPARE(fromFile.err,
             QByteArray("portloom-cli: the password holds a carriage return at byte 4, which cannot be "
                        "typed on one line; give it without line breaks or other control characters\n"));
    QVERIFY(!router.waitForNewConnection(0));
}

void CliTest::fleetReportsEveryRouter_data()
{
    QTest::addColumn<bool>("json");
    QTest::addRow("text") << false;
    QTest::addRow("json") << true;
}

// Three good routers (one greeting as the later firmware does), one with another password, a closed port, one that
// never greets, one that hangs up at the login prompt and one that floods, all at once: none holds up another.
void CliTest::fleetReportsEveryRouter()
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
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    std::vector<std::unique_ptr<QTcpSocket>> silentClients;
    connect(&silent, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = silent.nextPendingConnection())
            silentClients.emplace_back(socket);
    });
    QTcpServer hangsUp;
    QVERIFY(hangsUp.listen(QHostAddress::LocalHost, 0));
    connect(&hangsUp, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = hangsUp.nextPendingConnection()) {
            socket->write("\r\nlogin: ");
            socket->flush();
            socket->disconnectFromHost();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });

    // A router that floods the client with text that never greets, for as long as the client reads.
    QTcpServer floods;
    QVERIFY(floods.listen(QHostAddress::LocalHost, 0));
    const QByteArray flood = QByteArray("no shell here, just noise\r\n").repeated(2048);
    connect(&floods, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = floods.nextPendingConnection()) {
            socket->setParent(&floods);
            connect(socket, &QTcpSocket::bytesWritten, socket, [socket, &flood] {
                if (socket->bytesToWrite() < flood.size())
                    socket->write(flood);
            });
            socket->write(flood);
        }
    });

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

    const QString silentAddress = QStringLiteral("127.0.0.1:%1").arg(silent.serverPort());
    const QString closedAddress = QStringLiteral("127.0.0.1:%1").arg(closed);
    const QString hangsUpAddress = QStringLiteral("127.0.0.1:%1").arg(hangsUp.serverPort());
    const QString floodsAddress = QStringLiteral("127.0.0.1:%1").arg(floods.serverPort());
    // Long enough for a good router to greet on a loaded machine; the silent and the flooding ones take this long.
    QStringList args { QStringLiteral("apply"), QStringLiteral("--settings"), path(QStringLiteral("site.json")),
                       QStringLiteral("--timeout"), QStringLiteral("10") };
    for (const QString &address : { good[0]->address(), otherPassword.address(), closedAddress, good[1]->address(),
                                    silentAddress, hangsUpAddress, floodsAddress, good[2]->address() })
        args << QStringLiteral("--router") << address;
    if (json)
        args << QStringLiteral("--json");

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
    // Standard error is no terminal here: no progress line, only the summary.
    QCOMPARE(run.err, QByteArray("8 routers: 3 succeeded, 5 failed\n"));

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

void CliTest::allGoodFleetFromARoutersFile()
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

// Four emulators, one of whose firmware ignores wan5_ifname, and a shell that echoes every line but runs none, so its
// read-back never ends. Only the routers whose every value read back matches get the commit and the reboot.
void CliTest::verifiedFleetCommitsOnlyWhereEveryValueMatches()
{
    const QString dir = m_dir->path();
    const QByteArray before = "mac_wan=00:11:22:33:44:55\nwan5_ifname=eth2\nwan_ifname=eth9\n";
    writeFile(dir + QStringLiteral("/r.state"), before);
    Emulator rejecting(dir, QStringLiteral("r"), kPassword,
                       { QStringLiteral("--reject"), QStringLiteral("wan5_ifname") });
    std::vector<std::unique_ptr<Emulator>> good;
    for (const char *name : { "a", "b", "c" })
        good.push_back(std::make_unique<Emulator>(dir, QString::fromLatin1(name), kPassword));
    QVERIFY(rejecting.port() != 0);
    for (const auto &emulator : good)
        QVERIFY(emulator->port() != 0);

    QTcpServer echoOnly;
    QVERIFY(echoOnly.listen(QHostAddress::LocalHost, 0));
    QByteArray echoOnlyGot;
    connect(&echoOnly, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = echoOnly.nextPendingConnection()) {
            socket->setParent(&echoOnly);
            connect(socket, &QTcpSocket::readyRead, socket, [socket, &echoOnlyGot] {
                const QByteArray data = socket->readAll();
                echoOnlyGot += data;
                socket->write(QByteArray(data).replace('\r', "\r\n# "));
            });
            socket->write("login: Password: \r\nBusyBox v1.12.1 built-in shell (ash)\r\n# ");
        }
    });
    const QString echoOnlyAddress = QStringLiteral("127.0.0.1:%1").arg(echoOnly.serverPort());

    writeFile(path(QStringLiteral("site.json")), R"({"vlan": [{"adapter": 1, "firstId": 1, "count": 8}]})");
    writeFile(path(QStringLiteral("pw")), kPassword + '\n');
    QStringList verify { QStringLiteral("apply"), QStringLiteral("--settings"), path(QStringLiteral("site.json")) };
    verify << QStringLiteral("--password-file") << path(QStringLiteral("pw")) << QStringLiteral("--verify");
    QStringList args = verify;
    for (const QString &address : { good[0]->address(), rejecting.address(), good[1]->address(), good[2]->address() })
        args << QStringLiteral("--router") << address;
    const Run run = runCli(args);
    QCOMPARE(run.exitCode, 1);
    QSet<QByteArray> expected;
    for (const auto &emulator : good)
        expected << emulator->address().toLatin1() + "  verified";
    expected << rejecting.address().toLatin1() + R"(  not verified: wan5_ifname sent "eth1.6", read back "eth2")";
    QCOMPARE(linesOf(run.out), expected);
    QCOMPARE(run.err, QByteArray("4 routers: 3 verified, 1 failed\n"));

    // Apart, so that a slow machine cannot push a good router past so short a limit.
    const Run silent = runCli(verify
                              + QStringList { QStringLiteral("--verify-timeout"), QStringLiteral("1"),
                                              QStringLiteral("--router"), echoOnlyAddress });
    QCOMPARE(silent.exitCode, 1);
    QCOMPARE(silent.out, echoOnlyAddress.toLatin1() + "  not verified: no answer within 1 s\n");

    // The verified ones hold the script, each with random MACs of its own, read back exactly before they were
    // committed.
    TWanSettings settings;
    settings.vlan[0].enabled = true;
    settings.vlan[0].count = 8;
    CommandScript script;
    QVERIFY(BuildApplyScript(settings, script).accepted);
    std::map<QByteArray, QByteArray> masked;
    for (const auto &[key, value] : valuesOf(script))
        masked[key] = maskMacs(value);
    QCOMPARE(masked.size(), std::size_t(17));
    QSet<QByteArray> macs;
    for (const auto &emulator : good) {
        // Verified is said once the commit and the reboot have left; the reboot is the router's last word.
        const QByteArray log = emulator->logUntil("command: reboot");
        std::map<QByteArray, QByteArray> state = emulator->state();
        for (auto &[key, value] : state) {
            if (key.startsWith("mac"))
                macs << value;
            value = maskMacs(value);
        }
        QCOMPARE(state, masked);
        const qsizetype commit = log.indexOf("command: nvram commit");
        QVERIFY2(commit > log.lastIndexOf("; nvram show; printf 'PLV_%d_END"), log.constData());
        QVERIFY(log.indexOf("command: reboot") > commit);
    }

    // Routers on one upstream must not clash: no MAC is drawn twice among the three (8 each).
    QCOMPARE(macs.size(), 3 * 8);

    // The rejecting one was told nothing it could act on: it holds what it held, and never got a commit or a reboot.
    QCOMPARE(readFile(dir + QStringLiteral("/r.state")), before);
    const QByteArray log = rejecting.logUntil("closed, ");
    QVERIFY2(log.contains("set of wan5_ifname ignored") && log.contains("; nvram show; printf 'PLV_%d_END"),
             log.constData());
    QVERIFY(!log.contains("command: nvram commit") && !log.contains("command: reboot"));
    QVERIFY(echoOnlyGot.contains("; nvram show; printf 'PLV_%d_END"));
    QVERIFY(!echoOnlyGot.contains("nvram commit") && !echoOnlyGot.contains("reboot"));

    // The restore script sets one key to an empty value; that reads back as it should.
    const Run restore = runCli({ QStringLiteral("restore"), QStringLiteral("--no-reboot"), QStringLiteral("--verify"),
                                 QStringLiteral("--router"), good[0]->address(), QStringLiteral("--password-file"),
                                 path(QStringLiteral("pw")), QStringLiteral("--json") });
    QCOMPARE(restore.out, R"({"router":")" + good[0]->address().toLatin1() + R"(","outcome":"verified"})" + '\n');
    QVERIFY(good[0]->committed());
    CommandScript factory;
    BuildDefaultScript(false, factory);
    const std::map<QByteArray, QByteArray> restored = good[0]->state();
    for (const auto &[key, value] : valuesOf(factory))
        QCOMPARE(restored.at(key), value);

    // Without --verify the same router takes the script as it always did: no read-back, and reported succeeded.
    const Run plain = runCli({ QStringLiteral("apply"), QStringLiteral("--settings"), path(QStringLiteral("site.json")),
                               QStringLiteral("--router"), rejecting.address(), QStringLiteral("--password-file"),
                               path(QStringLiteral("pw")) });
    QCOMPARE(plain.out, rejecting.address().toLatin1() + "  succeeded\n");
    const QByteArray plainLog = rejecting.logUntil("command: nvram commit");
    QVERIFY(!plainLog.contains("nvram show") && plainLog.contains("command: nvram commit"));
}

// Addresses outside the local networks, in a network namespace of its own with nothing but a down loopback: nothing
// can leave the machine. Nobody is there to ask: without --allow-public they are not contacted; with it each gets a
// warning and the connect is tried (and fails).
void CliTest::publicAddressesWarnedAboutInAnEmptyNetwork()
{
    const QStringList unshare { QStringLiteral("unshare"), QStringLiteral("-rn") };
    if (QProcess::execute(unshare.first(), unshare.mid(1) + QStringList { QStringLiteral("true") }) != 0)
        QSKIP("no network namespaces here");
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
    const QByteArray notContacted = R"(,"outcome":"connection-failed","reason":"not on a local network",)"
                                    R"("detail":"not contacted: telnet would send the password in clear text; )"
                                    R"(--allow-public connects anyway"})"
                                    "\n";
    QCOMPARE(refused.out,
             R"({"router":"203.0.113.5")" + notContacted + R"({"router":"198.51.100.7:2323")" + notContacted);
    QCOMPARE(refused.err, QByteArray("2 routers: 0 succeeded, 2 failed\n"));

    const Run run = runCli(routers + QStringList { QStringLiteral("--allow-public") }, environment, unshare);
    QCOMPARE(run.exitCode, 1);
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
                        "password to it in clear text\n"
                        "2 routers: 0 succeeded, 2 failed\n"));
}

// A committed nvram holding, for the keys an 8-WAN layout sets, values a shell would take apart: quotes, `$`,
// backquotes, a semicolon, runs of spaces, a backslash, UTF-8 and a byte that is not UTF-8.
const QByteArray kOddState = "jhl_vlan=it's \"q\" $HOME `id`; a  b\n"
                             "other=kept\n"
                             "wan1_ifname=caf\xc3\xa9 \\ \xff\n"
                             "wan5_ifname=eth6\n"
                             "wan_ifname=  two  spaces \n";

// read and plan type nothing that changes a router: the read shows what the router holds, the plan exactly the keys an
// apply would change, and after that apply (no random MACs), nothing.
void CliTest::readAndPlanChangeNothing()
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
void CliTest::keptMacsStayPut()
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
    QCOMPARE(refused.err, QByteArray("1 router: 0 succeeded, 1 failed\n"));

    // Keeping MACs needs random MACs to keep.
    writeFile(path(QStringLiteral("site.json")), R"({"randomMac": false})");
    const Run noMacs = runWith(QStringLiteral("plan"), settings + routerArgs + keep);
    QCOMPARE(noMacs.exitCode, 2);
    QVERIFY2(noMacs.err.contains("--keep-macs keeps random MACs"), noMacs.err.constData());
}

// However the layout is read (read, plan, the backup before the first set, the read-back before the commit), the
// router starts one process for it: the emulator counts what each session started, as a shell forks.
void CliTest::aReadOfTheLayoutIsOneProcess()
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
    QCOMPARE(runWith(QStringLiteral("read"), routerArgs).exitCode, 0);
    QCOMPARE(processes(), 1);
    QCOMPARE(runWith(QStringLiteral("plan"), settings + routerArgs).exitCode, 0);
    QCOMPARE(processes(), 1);
    // An apply starts one "nvram" per set and the commit; a read of the layout adds one.
    QCOMPARE(runWith(QStringLiteral("apply"), settings + routerArgs).exitCode, 0);
    const int plain = processes();
    QVERIFY(plain > 10);
    QCOMPARE(runWith(QStringLiteral("apply"), settings + routerArgs + verify).exitCode, 0);
    QCOMPARE(processes(), plain + 1);
    QCOMPARE(runWith(QStringLiteral("apply"), settings + routerArgs + backup).exitCode, 0);
    QCOMPARE(processes(), plain + 1);
    QCOMPARE(runWith(QStringLiteral("apply"), settings + routerArgs + backup + verify).exitCode, 0);
    QCOMPARE(processes(), plain + 2);
}

// read and plan fail a router whose read left keys without a value: one whose answer passed 64 KiB (here 100 KB in
// 4 KB pieces, the end marker in the last), however it arrived, or one never answered.
void CliTest::incompleteReadFails()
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
    QCOMPARE(read.err, QByteArray("1 router: 0 read, 1 failed\n"));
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

// apply --backup writes what the router held before the first set; rollback types it back, every byte as it was, so
// the committed state is the file it was before the apply. A file that is not a backup, or a second backup of the
// same router, stops everything first.
void CliTest::backupAndRollbackBringBackEveryByte()
{
    // Every key the apply sets is held beforehand (a key the router did not hold would come back as ""), in the
    // emulator's own order, so the file can be compared byte for byte.
    QList<QByteArray> lines = QByteArray(kOddState).split('\n');
    for (int wan = 0; wan < 8; ++wan) {
        if (wan > 1 && wan != 5)
            lines << QStringLiteral("wan%1_ifname=eth%2").arg(wan).arg(wan + 1).toLatin1();
        lines << (wan == 0 ? QByteArray("mac_wan=") : QStringLiteral("mac%1_wan=").arg(wan).toLatin1())
                + "00:11:22:33:44:5" + QByteArray::number(wan);
    }
    lines.removeAll(QByteArray());
    std::sort(lines.begin(), lines.end());
    const QByteArray before = lines.join('\n') + '\n';
    writeFile(path(QStringLiteral("r.state")), before);
    Emulator router(m_dir->path(), QStringLiteral("r"), kPassword);
    writeFile(path(QStringLiteral("site.json")), R"({"vlan": [{"adapter": 1, "firstId": 1, "count": 8}]})");
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("backups")));

    const Run apply = runWith(QStringLiteral("apply"),
                              { QStringLiteral("--settings"), path(QStringLiteral("site.json")),
                                QStringLiteral("--router"), router.address(), QStringLiteral("--backup"),
                                path(QStringLiteral("backups")), QStringLiteral("--json") });
    QCOMPARE(apply.exitCode, 0);
    const QStringList backups = QDir(path(QStringLiteral("backups"))).entryList(QDir::Files);
    QCOMPARE(backups.size(), 1);
    const QString backup = path(QStringLiteral("backups/") + backups.first());
    const QByteArray named = "{\"router\":\"" + router.address().toLatin1()
        + "\",\"outcome\":\"succeeded\",\"backup\":\"" + backup.toUtf8() + "\"}\n";
    QCOMPARE(apply.out, named);
    QByteArray seen;
    QTRY_VERIFY_WITH_TIMEOUT((seen += router.log()).contains("command: reboot"), kWaitMs);
    QVERIFY(readFile(path(QStringLiteral("r.state"))) != before);

    // Refused whole, before any router is contacted: a file cut short, among good ones.
    const QByteArray saved = readFile(backup);
    writeFile(path(QStringLiteral("cut.json")), saved.left(saved.indexOf("\"values\"")));
    const Run refused
        = runWith(QStringLiteral("rollback"),
                  { QStringLiteral("--backup"), backup, QStringLiteral("--backup"), path(QStringLiteral("cut.json")) });
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(refused.err.startsWith("portloom-cli: " + path(QStringLiteral("cut.json")).toUtf8() + ":6:"),
             refused.err.constData());
    QCOMPARE(refused.out, QByteArray());
    const QByteArray copy = path(QStringLiteral("copy.json")).toUtf8();
    writeFile(QString::fromUtf8(copy), saved);
    const Run twice
        = runWith(QStringLiteral("rollback"),
                  { QStringLiteral("--backup"), backup, QStringLiteral("--backup"), QString::fromUtf8(copy) });
    QCOMPARE(twice.exitCode, 2);
    QCOMPARE(twice.err,
             "portloom-cli: " + copy + " and " + backup.toUtf8() + " both hold a backup of "
                 + router.address().toLatin1() + "; roll back one of them at a time\n");
    QVERIFY(!router.log().contains("connected from"));

    const Run rollback = runWith(QStringLiteral("rollback"), { QStringLiteral("--backup"), backup });
    QCOMPARE(rollback.exitCode, 0);
    QCOMPARE(rollback.out, router.address().toLatin1() + "  rolled back\n");
    QCOMPARE(rollback.err, QByteArray("1 router: 1 rolled back, 0 failed\n"));
    seen.clear();
    QTRY_VERIFY_WITH_TIMEOUT((seen += router.log()).contains("command: reboot"), kWaitMs);
    QCOMPARE(readFile(path(QStringLiteral("r.state"))), before);
}

// --verify with --backup: a value the router did not take makes the backed-up values go back in, read back, and
// nothing is committed. A backup that cannot be taken stops the router before its first set.
void CliTest::failedVerifyWithABackupIsTypedBack()
{
    writeFile(path(QStringLiteral("r.state")), kOddState);
    Emulator router(m_dir->path(), QStringLiteral("r"), kPassword,
                    { QStringLiteral("--reject"), QStringLiteral("wan5_ifname") });
    writeFile(path(QStringLiteral("site.json")), R"({"vlan": [{"adapter": 1, "firstId": 1, "count": 8}]})");
    const QStringList read { QStringLiteral("--router"), router.address(), QStringLiteral("--json") };
    const QByteArray before = runWith(QStringLiteral("read"), read).out;
    QVERIFY(before.contains("\"outcome\":\"read\""));
    router.logUntil("closed, ");

    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("backups")));
    const QStringList apply { QStringLiteral("--settings"), path(QStringLiteral("site.json")),
                              QStringLiteral("--router"), router.address(), QStringLiteral("--verify") };
    const Run run = runWith(QStringLiteral("apply"),
                            apply + QStringList { QStringLiteral("--backup"), path(QStringLiteral("backups")) });
    QCOMPARE(run.exitCode, 1);
    const QString backup
        = path(QStringLiteral("backups/")) + QDir(path(QStringLiteral("backups"))).entryList(QDir::Files).value(0);
    const QByteArray reverted = router.address().toLatin1()
        + "  not verified, reverted: wan5_ifname sent \"eth1.6\", read back \"eth6\" (backup \"" + backup.toUtf8()
        + "\")\n";
    QCOMPARE(run.out, reverted);
    QByteArray log = router.logUntil("closed, ");
    QVERIFY2(log.contains("command: nvram set jhl_vlan='it'\\''s \"q\" $HOME `id`; a  b'"), log.constData());
    QVERIFY(!log.contains("command: nvram commit") && !log.contains("command: reboot"));
    QCOMPARE(runWith(QStringLiteral("read"), read).out, before);
    QCOMPARE(readFile(path(QStringLiteral("r.state"))), kOddState);

    // A value the backup could not type back (a tab is an editing key at the router's terminal): the router gets
    // nothing more after the read, and the report says what and why.
    writeFile(path(QStringLiteral("tab.state")), "wan_ifname=eth1\teth2\n");
    Emulator tabbed(m_dir->path(), QStringLiteral("tab"), kPassword);
    const Run unusable = runWith(QStringLiteral("apply"),
                                 { QStringLiteral("--settings"), path(QStringLiteral("site.json")),
                                   QStringLiteral("--router"), tabbed.address(), QStringLiteral("--backup"),
                                   path(QStringLiteral("backups")), QStringLiteral("--json") });
    QCOMPARE(unusable.exitCode, 1);
    const QByteArray failed = "{\"router\":\"" + tabbed.address().toLatin1()
        + "\",\"outcome\":\"backup-failed\",\"reason\":\"cannot back up the router's values\",\"detail\":\"";
    QVERIFY2(unusable.out.startsWith(failed) && unusable.out.indexOf("wan_ifname") >= failed.size(),
             unusable.out.constData());
    log = tabbed.logUntil("closed, ");
    QVERIFY2(log.contains("nvram show") && !log.contains("command: nvram set"), log.constData());
}

// The names that appeared in `directory` while the watch was on, in order.
class NamesAppearing
{
public:
    explicit NamesAppearing(const QString &directory)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            inotify_add_watch(m_fd, QFile::encodeName(directory).constData(), IN_CREATE | IN_MOVED_TO);
    }
    ~NamesAppearing()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    NamesAppearing(const NamesAppearing &) = delete;
    NamesAppearing &operator=(const NamesAppearing &) = delete;

    QStringList names()
    {
        QStringList seen;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (const char *at = buffer; at < buffer + n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                if (event->len > 0)
                    seen << QFile::decodeName(event->name);
                at += sizeof(inotify_event) + event->len;
            }
        }
        return seen;
    }

private:
    int m_fd;
};

// Several files after one --backup, as a shell expands backups/*.json; a directory or a backup edited to hold a key the
// layout does not have is refused before any router is contacted.
void CliTest::rollbackTakesEveryFileAfterOneBackup()
{
    const QString dir = m_dir->path();
    writeFile(path(QStringLiteral("a.state")), "jhl_vlan=eth1|7<\nwan_ifname=eth1.7\n");
    writeFile(path(QStringLiteral("b.state")), "wan_ifname=eth3\n");
    const QByteArray beforeA = readFile(path(QStringLiteral("a.state")));
    Emulator a(dir, QStringLiteral("a"), kPassword);
    Emulator b(dir, QStringLiteral("b"), kPassword);
    writeFile(path(QStringLiteral("site.json")),
              R"({"vlan": [{"adapter": 2, "firstId": 10, "count": 2}], "randomMac": false, "reboot": false})");
    const QString backups = path(QStringLiteral("backups"));
    QVERIFY(QDir(dir).mkdir(QStringLiteral("backups")));
    NamesAppearing appearing(backups);

    const Run apply
        = runWith(QStringLiteral("apply"),
                  { QStringLiteral("--settings"), path(QStringLiteral("site.json")), QStringLiteral("--router"),
                    a.address(), QStringLiteral("--router"), b.address(), QStringLiteral("--backup"), backups });
    QCOMPARE(apply.exitCode, 0);
    QStringList files = QDir(backups).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    QCOMPARE(files.size(), 2);
    // Each backup has no name until it is whole: a second Ctrl+C while one is written leaves no file behind. The one
    // other name is the empty file that tried the directory before any router was contacted, and is gone.
    QStringList appeared = appearing.names();
    QCOMPARE(appeared.size(), 3);
    QVERIFY2(appeared.takeFirst().startsWith(QStringLiteral(".portloom-write-test-")), qPrintable(appeared.join(' ')));
    appeared.sort();
    QCOMPARE(appeared, files);
    // "commit, " is logged once the state file is written.
    QByteArray seenA, seenB;
    QTRY_VERIFY_WITH_TIMEOUT((seenA += a.log()).contains("commit, "), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT((seenB += b.log()).contains("commit, "), kWaitMs);
    QVERIFY(readFile(path(QStringLiteral("a.state"))) != beforeA);

    // The files are named the way a shell names them, after one --backup.
    const QStringList named { backups + QLatin1Char('/') + files[0], backups + QLatin1Char('/') + files[1] };
    const Run directory = runWith(QStringLiteral("rollback"), { QStringLiteral("--backup"), backups });
    QCOMPARE(directory.exitCode, 2);
    QCOMPARE(directory.err,
             "portloom-cli: " + backups.toUtf8() + " is a directory; name the backup files (" + backups.toUtf8()
                 + "/*.json)\n");

    QByteArray edited = readFile(named[1]);
    const qsizetype values = edited.indexOf("\"values\": {") + 11;
    edited.insert(values, "\n    \"http_passwd\": \"x\",");
    const QString editedFile = path(QStringLiteral("edited.json"));
    writeFile(editedFile, edited);
    const Run foreignKey = runWith(QStringLiteral("rollback"), { QStringLiteral("--backup"), named[0], editedFile });
    QCOMPARE(foreignKey.exitCode, 2);
    QCOMPARE(foreignKey.err,
             "portloom-cli: " + editedFile.toUtf8()
                 + ":7:5: values: unknown key \"http_passwd\"; a backup holds only the layout keys jhl_vlan, "
                   "wan_ifname .. wan63_ifname and mac_wan .. mac63_wan\n");
    QVERIFY(!a.log().contains("connected from") && !b.log().contains("connected from"));

    const Run rollback
        = runWith(QStringLiteral("rollback"),
                  QStringList { QStringLiteral("--backup") } + named + QStringList { QStringLiteral("--no-reboot") });
    QCOMPARE(rollback.exitCode, 0);
    QCOMPARE(linesOf(rollback.out),
             (QSet<QByteArray> { a.address().toLatin1() + "  rolled back", b.address().toLatin1() + "  rolled back" }));
    QCOMPARE(rollback.err, QByteArray("2 routers: 2 rolled back, 0 failed\n"));
    seenA.clear();
    seenB.clear();
    QTRY_VERIFY_WITH_TIMEOUT((seenA += a.log()).contains("commit, "), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT((seenB += b.log()).contains("commit, "), kWaitMs);
    // Keys a router did not hold come back empty (see the README's limit); the keys it held are as they were.
    const std::map<QByteArray, QByteArray> stateA = a.state();
    QCOMPARE(stateA.at("jhl_vlan"), QByteArray("eth1|7<"));
    QCOMPARE(stateA.at("wan_ifname"), QByteArray("eth1.7"));
    QCOMPARE(b.state().at("wan_ifname"), QByteArray("eth3"));
}

void CliTest::backupDirectoryIsMadeOrRefusedBeforeAnyRouter_data()
{
    QTest::addColumn<QString>("directory"); // "{}" stands for the test's folder
    QTest::addColumn<QString>("error"); // the whole message, "{}" as above; empty when the apply goes ahead
    QTest::addRow("missing, with its parents") << "{}/site/2026/backups"
                                               << "";
    QTest::addRow("a file in its place") << "{}/file"
                                         << "cannot write backups in {}/file: it is not a directory";
    QTest::addRow("below a file") << "{}/file/backups"
                                  << "cannot create the backup directory {}/file/backups: Not a directory";
    // Root may write anywhere but here.
    QTest::addRow("takes no files") << "/proc"
                                    << "cannot write backups in /proc: ";
}

void CliTest::backupDirectoryIsMadeOrRefusedBeforeAnyRouter()
{
    QFETCH(QString, directory);
    QFETCH(QString, error);
    directory.replace(QStringLiteral("{}"), m_dir->path());
    error.replace(QStringLiteral("{}"), m_dir->path());
    writeFile(path(QStringLiteral("file")), "");
    Emulator router(m_dir->path(), QStringLiteral("r"), kPassword);
    writeFile(path(QStringLiteral("site.json")), R"({"reboot": false})");

    const Run run = runWith(QStringLiteral("apply"),
                            { QStringLiteral("--settings"), path(QStringLiteral("site.json")),
                              QStringLiteral("--router"), router.address(), QStringLiteral("--backup"), directory });
    if (error.isEmpty()) {
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(QDir(directory).entryList(QDir::Files | QDir::Hidden).size(), 1);
        return;
    }
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.startsWith("portloom-cli: " + error.toUtf8()), run.err.constData());
    QVERIFY2(!run.err.contains(".tmp") && !run.err.contains("write-test"), run.err.constData());
    QVERIFY(!router.log().contains("connected from"));
}

void CliTest::filesPastTheirBoundsAreRefusedBeforeAnyRouter_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("file"); // "{}" stands for the test's folder
    QTest::addColumn<QByteArray>("error"); // "{}" as above
    QTest::addRow("endless routers file")
        << "--routers"
        << "/dev/zero" << QByteArray("/dev/zero: larger than 1024 KiB; a routers file is one address a line");
    QTest::addRow("endless settings file")
        << "--settings"
        << "/dev/zero" << QByteArray("/dev/zero: larger than 1024 KiB; a settings file is a few lines");
    QTest::addRow("VLAN IDs past 4094") << "--settings"
                                        << "{}/site.json"
                                        << QByteArray("{}/site.json:1:11: vlan[0]: VLAN IDs 4093 to 4095 pass 4094, "
                                                      "the last VLAN ID; allowed: firstId + count - 1 up to 4094");
}

void CliTest::filesPastTheirBoundsAreRefusedBeforeAnyRouter()
{
    QFETCH(QString, option);
    QFETCH(QString, file);
    QFETCH(QByteArray, error);
    file.replace(QStringLiteral("{}"), m_dir->path());
    error.replace("{}", m_dir->path().toUtf8());
    writeFile(path(QStringLiteral("site.json")), R"({"vlan": [{"adapter": 1, "firstId": 4093, "count": 3}]})");
    Emulator router(m_dir->path(), QStringLiteral("r"), kPassword);
    const Run run = option == QStringLiteral("--routers")
        ? runWith(QStringLiteral("read"), { option, file })
        : runWith(QStringLiteral("apply"), { option, file, QStringLiteral("--router"), router.address() });
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(run.err, "portloom-cli: " + error + "\n");
    QVERIFY(!router.log().contains("connected from"));
}

// --wait-back: after the reboot the router is seen to go away, is reached again and read. What the flash kept is
// confirmed; a commit the flash lost is named key by key; a router that closes and never goes away did not reboot.
void CliTest::waitBackSeesWhatTheRouterKept()
{
    writeFile(path(QStringLiteral("site.json")), R"({"vlan": [{"adapter": 1, "firstId": 1, "count": 2}]})");
    const auto applyTo = [this](const Emulator &router, const QString &waitBack = QStringLiteral("30")) {
        return runWith(QStringLiteral("apply"),
                       { QStringLiteral("--settings"), path(QStringLiteral("site.json")), QStringLiteral("--router"),
                         router.address(), QStringLiteral("--wait-back"), waitBack });
    };

    // The router is seen gone only by a try while it is down: its reboot is long enough that a loaded machine's
    // first try (a quarter second after the close) still meets it down.
    Emulator keeps(m_dir->path(), QStringLiteral("keeps"), kPassword,
                   { QStringLiteral("--reboot-ms"), QStringLiteral("3000") });
    const Run confirmed = applyTo(keeps);
    QCOMPARE(confirmed.exitCode, 0);
    QCOMPARE(confirmed.out, keeps.address().toLatin1() + "  confirmed after reboot\n");
    QCOMPARE(confirmed.err, QByteArray("1 router: 1 confirmed after reboot, 0 failed\n"));
    // Both sessions whole: the apply's, which the reboot closed, and the read's after it.
    const QByteArray log = keeps.logUntil("closed, ", 2);
    // Read on a connection made after the reboot's refusals.
    QVERIFY2(log.indexOf("nvram show", log.indexOf("reboot")) > 0, log.constData());

    writeFile(path(QStringLiteral("loses.state")), "jhl_vlan=before\n");
    Emulator loses(m_dir->path(), QStringLiteral("loses"), kPassword,
                   { QStringLiteral("--reboot-ms"), QStringLiteral("3000"), QStringLiteral("--lose-commit") });
    const Run lost = applyTo(loses);
    QCOMPARE(lost.exitCode, 1);
    const QByteArray named = loses.address().toLatin1()
        + "  lost at reboot: jhl_vlan sent \"eth1|1,2<\", now \"before\"; wan_ifname sent \"eth1.1\", now \"\"; "
          "mac_wan sent \"00:";
    QVERIFY2(lost.out.startsWith(named), lost.out.constData());

    // Back at once: every try reaches the router as it was, which holds the values live and committed, yet never
    // rebooted.
    Emulator stays(m_dir->path(), QStringLiteral("stays"), kPassword);
    const Run stayed = applyTo(stays, QStringLiteral("1"));
    QCOMPARE(stayed.exitCode, 1);
    QCOMPARE(stayed.out, stays.address().toLatin1() + "  did not reboot within 1 s\n");
    QVERIFY(!stays.log().contains("nvram get"));
}

// Ctrl+C while the router's return is awaited: the return was not seen, and the run says so and fails.
void CliTest::interruptWhileWaitingBack()
{
    writeFile(path(QStringLiteral("site.json")), R"({"vlan": [{"adapter": 1, "firstId": 1, "count": 2}]})");
    Emulator router(m_dir->path(), QStringLiteral("r"), kPassword,
                    { QStringLiteral("--reboot-ms"), QStringLiteral("60000") });
    QByteArray log;
    const Run run
        = runWith(QStringLiteral("apply"),
                  { QStringLiteral("--settings"), path(QStringLiteral("site.json")), QStringLiteral("--router"),
                    router.address(), QStringLiteral("--wait-back"), QStringLiteral("120") },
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
    QCOMPARE(run.out, router.address().toLatin1() + "  interrupted while waiting for the router to come back\n");
    QVERIFY2(run.err.startsWith("1 router: 0 confirmed after reboot, 1 failed\n"), run.err.constData());
}

// Named again further down the routers file (after a tab before its comment) and on the command line: one session, one
// report line, and a warning naming every place it was named.
void CliTest::routerNamedTwiceIsWorkedOnOnce()
{
    const QString dir = m_dir->path();
    Emulator first(dir, QStringLiteral("a"), kPassword);
    Emulator second(dir, QStringLiteral("b"), kPassword);
    QVERIFY(first.port() != 0 && second.port() != 0);
    const QByteArray a = first.address().toLatin1();
    const QByteArray b = second.address().toLatin1();
    writeFile(path(QStringLiteral("fleet.txt")),
              a + "\t# front room\n\t" + b + "\n127.0.0.1:" + QByteArray::number(first.port()) + "\t\n");
    writeFile(path(QStringLiteral("pw")), kPassword + '\n');

    const Run run = runCli({ QStringLiteral("restore"), QStringLiteral("--no-reboot"), QStringLiteral("--router"),
                             first.address(), QStringLiteral("--routers"), path(QStringLiteral("fleet.txt")),
                             QStringLiteral("--password-file"), path(QStringLiteral("pw")) });
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(linesOf(run.out), (QSet<QByteArray> { a + "  succeeded", b + "  succeeded" }));
    QCOMPARE(run.out.count('\n'), 2);
    const QByteArray fleet = path(QStringLiteral("fleet.txt")).toUtf8();
    QCOMPARE(run.err,
             "portloom-cli: warning: " + a + " is named 3 times (--router, " + fleet + ":1, " + fleet
                 + ":3); it is worked on once\n2 routers: 2 succeeded, 0 failed\n");
    // Counted once the session has closed, with its whole log in.
    QCOMPARE(first.logUntil("closed, ").count("connected from"), 1);
    QCOMPARE(second.logUntil("closed, ").count("connected from"), 1);
}

// Standard output on a full disk, closed, or a pipe whose reader has gone; standard error on a full disk. Each is
// said where it can be and makes the exit status 1, and every router is still worked on to the end.
void CliTest::lostOutputIsReportedAndTheWorkGoesOn()
{
    const QString dir = m_dir->path();
    Emulator first(dir, QStringLiteral("a"), kPassword);
    Emulator second(dir, QStringLiteral("b"), kPassword);
    QVERIFY(first.port() != 0 && second.port() != 0);
    writeFile(path(QStringLiteral("pw")), kPassword + '\n');
    const QStringList restore { QStringLiteral("restore"),         QStringLiteral("--no-reboot"),
                                QStringLiteral("--router"),        first.address(),
                                QStringLiteral("--router"),        second.address(),
                                QStringLiteral("--jobs"),          QStringLiteral("1"),
                                QStringLiteral("--password-file"), path(QStringLiteral("pw")) };
    const auto toFull = [](QProcess &process) { process.setStandardOutputFile(QStringLiteral("/dev/full")); };
    const auto readerGone = [](QProcess &process) {
        process.setChildProcessModifier([] {
            int ends[2];
            if (::pipe(ends) == 0) {
                ::close(ends[0]);
                ::dup2(ends[1], STDOUT_FILENO);
                ::close(ends[1]);
            }
            std::signal(SIGPIPE, SIG_DFL);
        });
    };
    const QByteArray summary = "2 routers: 2 succeeded, 0 failed\n";
    const QByteArray lost = "; what was to follow is lost\n";
    struct Case
    {
        const char *name;
        QStringList wrapper;
        std::function<void(QProcess &)> prepare;
        QByteArray err;
    };
    const Case cases[] = {
        { "standard output full",
          {},
          toFull,
          "portloom-cli: cannot write to standard output (No space left on device)" + lost + summary },
        { "standard output closed",
          { QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$@\" >&-") },
          {},
          "portloom-cli: cannot write to standard output (Bad file descriptor)" + lost + summary },
        { "standard output's reader gone",
          {},
          readerGone,
          "portloom-cli: cannot write to standard output (Broken pipe)" + lost + summary },
        { "standard error full",
          {},
          [](QProcess &process) { process.setStandardErrorFile(QStringLiteral("/dev/full")); },
          {} },
    };
    CommandScript factory;
    BuildDefaultScript(false, factory);
    for (const Case &c : cases) {
        QFile::remove(dir + QStringLiteral("/a.state"));
        QFile::remove(dir + QStringLiteral("/b.state"));
        const Run run = runCli(restore, {}, c.wrapper, c.prepare);
        QVERIFY2(run.exitCode == 1, c.name);
        QVERIFY2(run.err == c.err, c.name);
        // Succeeded is said once the script has left; the router's commit lands a moment later.
        QTRY_VERIFY2_WITH_TIMEOUT(first.state() == valuesOf(factory) && second.state() == valuesOf(factory), c.name,
                                  kWaitMs);
        if (c.err.isEmpty())
            QCOMPARE(run.out,
                     first.address().toLatin1() + "  succeeded\n" + second.address().toLatin1() + "  succeeded\n");
    }

    writeFile(path(QStringLiteral("site.json")), R"({})");
    const Run script = runCli(
        { QStringLiteral("script"), QStringLiteral("--settings"), path(QStringLiteral("site.json")) }, {}, {}, toFull);
    QCOMPARE(script.exitCode, 1);
    QCOMPARE(script.err, "portloom-cli: cannot write to standard output (No space left on device)" + lost);
}

void CliTest::connectionsWaitForFreeDescriptors_data()
{
    QTest::addColumn<QString>("limit");
    QTest::addColumn<bool>("heldBack");
    // Soft and hard limit alike: nothing to raise, so most routers wait their turn.
    QTest::addRow("hard limit 64") << QStringLiteral("64:64") << true;
    // A low soft limit under a high hard one is raised first, and then nothing needs to wait.
    QTest::addRow("soft limit 48 of 4096") << QStringLiteral("48:4096") << false;
}

// A hundred routers and --jobs 1024 under a small limit on open descriptors: none fails for want of one.
void CliTest::connectionsWaitForFreeDescriptors()
{
    QFETCH(QString, limit);
    QFETCH(bool, heldBack);
    if (QProcess::execute(QStringLiteral("prlimit"), { QStringLiteral("--nofile=64:64"), QStringLiteral("true") }) != 0)
        QSKIP("no prlimit here");
    // Routers that prompt for the login and greet at once, and take whatever is typed.
    std::vector<std::unique_ptr<QTcpServer>> routers;
    QStringList args { QStringLiteral("restore"), QStringLiteral("--no-reboot"), QStringLiteral("--jobs"),
                       QStringLiteral("1024") };
    QSet<QByteArray> expected;
    for (int i = 0; i < 100; ++i) {
        auto server = std::make_unique<QTcpServer>();
        QVERIFY(server->listen(QHostAddress::LocalHost, 0));
        QTcpServer *raw = server.get();
        connect(raw, &QTcpServer::newConnection, this, [raw] {
            while (QTcpSocket *socket = raw->nextPendingConnection()) {
                socket->setParent(raw);
                connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
                socket->write("router login: \r\nBusyBox v1.12.1 built-in shell (ash)\r\n# ");
            }
        });
        const QString address = QStringLiteral("127.0.0.1:%1").arg(raw->serverPort());
        args << QStringLiteral("--router") << address;
        expected << address.toLatin1() + "  succeeded";
        routers.push_back(std::move(server));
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

void CliTest::emptyPasswordIsWarnedAbout_data()
{
    QTest::addColumn<bool>("fromFile");
    QTest::addColumn<QByteArray>("source");
    QTest::addRow("environment") << false << QByteArray("PORTLOOM_PASSWORD");
    QTest::addRow("file") << true << QByteArray("the first line of ");
}

// An empty password may be the real one, so it is tried; but it is said first, before any router is spoken to.
void CliTest::emptyPasswordIsWarnedAbout()
{
    QFETCH(bool, fromFile);
    QFETCH(QByteArray, source);
    Emulator router(m_dir->path(), QStringLiteral("a"), kPassword);
    QVERIFY(router.port() != 0);
    QStringList args { QStringLiteral("restore"), QStringLiteral("--router"), router.address() };
    QMap<QString, QString> environment { { QStringLiteral("PORTLOOM_PASSWORD"), QString() } };
    if (fromFile) {
        writeFile(path(QStringLiteral("pw")), "\nsecond line\n");
        args << QStringLiteral("--password-file") << path(QStringLiteral("pw"));
        source += path(QStringLiteral("pw")).toUtf8();
        environment[QStringLiteral("PORTLOOM_PASSWORD")] = QString::fromLatin1(kPassword);
    }
    const Run run = runCli(args, environment);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, router.address().toLatin1() + "  wrong password\n");
    QCOMPARE(run.err,
             "portloom-cli: warning: the password is empty (" + source
                 + "); every router is asked to log in as root without one\n1 router: 0 succeeded, 1 failed\n");
}

// Ctrl+C while the first of three routers is still waiting for its greeting: it is closed and said to be left
// uncommitted, the other two are said not to have been started, and the program ends with the summary.
void CliTest::interruptAccountsForEveryRouter_data()
{
    QTest::addColumn<bool>("othersWait");
    // With one job the other two routers wait their turn; with enough jobs all three are under way when it comes.
    QTest::addRow("routers waiting") << true;
    QTest::addRow("every router under way") << false;
}

void CliTest::interruptAccountsForEveryRouter()
{
    QFETCH(bool, othersWait);
    const QString dir = m_dir->path();
    Emulator first(dir, QStringLiteral("a"), kPassword);
    Emulator second(dir, QStringLiteral("b"), kPassword);
    QVERIFY(first.port() != 0 && second.port() != 0);
    qint64 pid = 0;
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    connect(&silent, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = silent.nextPendingConnection())
            clients.emplace_back(socket);
        QProcess::execute(QStringLiteral("kill"), { QStringLiteral("-INT"), QString::number(pid) });
    });
    const QByteArray silentAddress = QByteArrayLiteral("127.0.0.1:") + QByteArray::number(silent.serverPort());

    QStringList args { QStringLiteral("restore"), QStringLiteral("--router"), QString::fromLatin1(silentAddress) };
    if (othersWait)
        args << QStringLiteral("--router") << first.address() << QStringLiteral("--router") << second.address()
             << QStringLiteral("--jobs") << QStringLiteral("1");
    const Run run = runCli(args, { { QStringLiteral("PORTLOOM_PASSWORD"), QString::fromLatin1(kPassword) } }, {},
                           [&pid](QProcess &process) {
                               QObject::connect(&process, &QProcess::started, &process,
                                                [&pid, &process] { pid = process.processId(); });
                           });
    QCOMPARE(run.exitCode, 1);
    if (!othersWait) {
        // Nothing waits, so the summary must still come exactly once.
        QCOMPARE(run.out, silentAddress + "  interrupted, left uncommitted\n");
        QCOMPARE(run.err,
                 "1 router: 0 succeeded, 1 failed\nportloom-cli: interrupted: 1 router was in progress and left "
                 "uncommitted: "
                     + silentAddress + "; 0 not started\n");
        return;
    }
    QCOMPARE(run.out,
             silentAddress + "  interrupted, left uncommitted\n" + first.address().toLatin1() + "  not started\n"
                 + second.address().toLatin1() + "  not started\n");
    QCOMPARE(run.err,
             "3 routers: 0 succeeded, 3 failed\nportloom-cli: interrupted: 1 router was in progress and left "
             "uncommitted: "
                 + silentAddress + "; 2 not started\n");
    QVERIFY(!first.log().contains("connected from") && !second.log().contains("connected from"));
}

// A router whose link passes one byte every 2 ms: every prompt and the greeting arrive in pieces, and the login still
// goes through to the script, each prompt answered once.
void CliTest::promptsInPiecesAreAnswered()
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
    };
    const Run run = runWith(QStringLiteral("restore"),
                            { QStringLiteral("--no-reboot"), QStringLiteral("--router"), router.address() });
    QVERIFY2(run.out == router.address().toLatin1() + "  succeeded\n", router.received().toHex().constData());
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(router.received().contains("root\r\n" + kPassword + "\r\nnvram set "), router.received().constData());
    QCOMPARE(router.received().count("root\r\n"), 1);
}

// Read and plan change nothing, so what ends them early is worded by the read: a router that closes while its read is
// typed, and Ctrl+C while it is read.
void CliTest::readSaysHowItEnded_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("interrupt");
    QTest::addColumn<QByteArray>("said");
    QTest::addColumn<QByteArray>("summary");
    const QByteArray closed = "disconnected before the read was done";
    const QByteArray interrupted = "interrupted before the read was done";
    QTest::addRow("read, closed") << QStringLiteral("read") << false << closed << QByteArray();
    QTest::addRow("plan, closed") << QStringLiteral("plan") << false << closed << QByteArray();
    QTest::addRow("read, Ctrl+C") << QStringLiteral("read") << true << interrupted
                                  << QByteArray("portloom-cli: interrupted: 1 router was in progress, its read not "
                                                "done: {}; 0 not started\n");
}

void CliTest::readSaysHowItEnded()
{
    QFETCH(QString, command);
    QFETCH(bool, interrupt);
    QFETCH(QByteArray, said);
    QFETCH(QByteArray, summary);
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
    QVERIFY2(run.err.endsWith(" failed\n" + summary.replace("{}", address)), run.err.constData());
    QVERIFY(!run.err.contains("uncommitted"));
}

namespace {

// An interactive shell with job control on a terminal of its own, everything it shows kept in `screen`.
class ShellOnATerminal
{
public:
    ShellOnATerminal()
    {
        // Prepared before the fork: the child only calls what is safe there.
        static char bash[] = "bash";
        static char noRc[] = "--norc";
        static char noProfile[] = "--noprofile";
        static char noEditing[] = "--noediting";
        static char interactive[] = "-i";
        char *argv[] = { bash, noRc, noProfile, noEditing, interactive, nullptr };
        const QByteArray path = "PATH=" + qgetenv("PATH");
        std::vector<QByteArray> env { path, "TERM=dumb", "PS1=$ ", "HOME=/" };
        std::vector<char *> envp;
        for (QByteArray &entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        m_pid = forkpty(&m_master, nullptr, nullptr, nullptr);
        if (m_pid == 0) {
            execvpe(bash, argv, envp.data());
            _exit(127);
        }
    }

    ~ShellOnATerminal()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0)
            close(m_master);
    }

    bool started() const { return m_pid > 0; }
    void type(const QByteArray &keys) { (void)!write(m_master, keys.constData(), static_cast<size_t>(keys.size())); }

    /// Reads what the terminal shows until `text` has appeared `count` times in all, or a minute has passed.
    bool waitFor(const QByteArray &text, int count = 1)
    {
        QElapsedTimer timer;
        timer.start();
        while (screen.count(text) < count && timer.elapsed() < kWaitMs) {
            pollfd ready { m_master, POLLIN, 0 };
            if (poll(&ready, 1, 50) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            screen.append(buffer, n);
        }
        return screen.count(text) >= count;
    }

    QByteArray screen;

private:
    int m_master = -1;
    pid_t m_pid = -1;
};

} // namespace

// At the password prompt in a shell with job control: Ctrl+Z and `fg` bring the prompt back, drawn again with echo
// still off, so the password typed then never shows; what was typed before the stop is dropped. Ctrl+D's complaint
// starts a line of its own.
void CliTest::passwordPromptInAShellWithJobControl()
{
    if (QStandardPaths::findExecutable(QStringLiteral("bash")).isEmpty())
        QSKIP("no bash here");
    Emulator router(m_dir->path(), QStringLiteral("a"), kPassword);
    QVERIFY(router.port() != 0);
    ShellOnATerminal shell;
    QVERIFY(shell.started());
    QVERIFY(shell.waitFor("$ "));
    const QByteArray command
        = QByteArray(PORTLOOM_CLI_BINARY) + " restore --no-reboot --router " + router.address().toLatin1();
    shell.type(command + "\n");
    QVERIFY2(shell.waitFor("Router password: "), shell.screen.constData());
    shell.type("Fleet");
    shell.type("\x1a");
    QVERIFY2(shell.waitFor("Stopped"), shell.screen.constData());
    QVERIFY(shell.waitFor("$ ", 2));
    shell.type("fg\n");
    QVERIFY2(shell.waitFor("Router password: ", 2), shell.screen.constData());
    shell.type(kPassword + "\n");
    QVERIFY2(shell.waitFor("1 router: 1 succeeded, 0 failed"), shell.screen.constData());
    QVERIFY2(shell.screen.contains(router.address().toLatin1() + "  succeeded"), shell.screen.constData());
    QVERIFY2(!shell.screen.contains("Fleet"), shell.screen.constData());

    QVERIFY2(shell.waitFor("$ ", 3), shell.screen.constData());
    shell.type(command + "\n");
    QVERIFY(shell.waitFor("Router password: ", 3));
    shell.type("\x04");
    QVERIFY2(shell.waitFor("portloom-cli: no password was typed"), shell.screen.constData());
    QVERIFY2(shell.screen.contains("Router password: \r\nportloom-cli: no password was typed"),
             shell.screen.constData());
}

QTEST_GUILESS_MAIN(CliTest)
#include "CliTest.moc"
