// The real portloom-cli against real POSIX shells (dash, and BusyBox ash) behind the system's telnet daemon on a
// loopback port, with an "nvram" of the shell's own that keeps each key in a file: what the router holds comes back
// from read, a backup and a rollback's read-back byte for byte, backslashes, percent signs, quotes and bytes that
// are not text included, whatever the shell's echo does with them.
#include "TelnetDaemonServer.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <map>

namespace {

const QByteArray kPassword = "Shell-pw-5521";
// Only guards against a hung process; nothing here measures speed.
constexpr int kWaitMs = 60000;

// The values the router holds before the apply: all of them on keys the apply sets, so the backup holds each.
const std::map<QByteArray, QByteArray> kHeld = {
    { "wan1_ifname", R"(eth1\\1)" },
    { "wan2_ifname", R"(ab\cDEF)" },
    { "wan3_ifname", R"(a\nb\t\0101)" },
    { "wan4_ifname", "%s%d%%%b" },
    { "wan5_ifname", R"(it's "q" $x $(id) `id` ; #)" },
    { "wan6_ifname", "end\\" },
    { "mac1_wan", "-n" },
    { "mac2_wan", "-e \\c" },
};
// Read, but never set by the apply: a value the show cannot carry on one line, one that ends in line feeds, and bytes
// that are not text (which the daemon's terminal carries out, but not in: typed, they never reach the shell whole).
const std::map<QByteArray, QByteArray> kReadOnly = {
    { "wan20_ifname", "x\n\ny z\n=w" },
    { "wan22_ifname", "z\\\n\n" },
    { "wan23_ifname", "\xff\xfe\xc3(\x80" },
};

void writeFile(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A value as the program writes it in JSON: a string, or {"hex": "..."} for bytes that are not UTF-8.
QByteArray bytesOf(const QJsonValue &value)
{
    if (value.isObject())
        return QByteArray::fromHex(value.toObject().value(QStringLiteral("hex")).toString().toLatin1());
    return value.toString().toUtf8();
}

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs portloom-cli while the test's event loop keeps the daemon's server answering.
Run runCli(const QStringList &args)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PORTLOOM_PASSWORD"), QString::fromLatin1(kPassword));
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
    process.start(QStringLiteral(PORTLOOM_CLI_BINARY), args);
    loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
             process.readAllStandardError() };
}

} // namespace

class RealShellTest : public QObject
{
    Q_OBJECT

private slots:
    void valuesComeBackByteForByte_data();
    void valuesComeBackByteForByte();
};

void RealShellTest::valuesComeBackByteForByte_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("shell");
    QTest::addColumn<QByteArray>("greeting");
    // dash's echo reads backslashes; the router stand-in with its greeting is edition 1.8's.
    QTest::addRow("dash") << QStringLiteral("dash") << QStringLiteral("dash -i") << QByteArray("WAYOS Vision shell");
    QTest::addRow("BusyBox ash") << QStringLiteral("busybox") << QStringLiteral("busybox ash -i")
                                 << QByteArray("BusyBox v1.35.0 built-in shell (ash)");
}

void RealShellTest::valuesComeBackByteForByte()
{
    QFETCH(QString, program);
    QFETCH(QString, shell);
    QFETCH(QByteArray, greeting);
    if (access(TelnetDaemonServer::kDaemon, X_OK) != 0)
        QSKIP("no telnet daemon at /usr/sbin/telnetd (setup/install-packages.sh installs inetutils-telnetd)");
    const QString found = QStandardPaths::findExecutable(program);
    if (found.isEmpty())
        QSKIP(qPrintable(program + QStringLiteral(" is not installed (setup/install-packages.sh installs it)")));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path();
    const QString nvramDir = root + QStringLiteral("/nvram");
    const QString bin = root + QStringLiteral("/bin");
    QVERIFY(QDir().mkpath(nvramDir) && QDir().mkpath(bin));
    for (const auto &values : { kHeld, kReadOnly }) {
        for (const auto &[key, value] : values)
            writeFile(nvramDir + QLatin1Char('/') + QString::fromLatin1(key), value);
    }
    // Each key a file holding its value's bytes; "show" lists them as "name=value" lines and ends with the size line
    // on its standard error, as the router's does.
    writeFile(bin + QStringLiteral("/nvram"), "#!/bin/sh\nD='" + nvramDir.toUtf8() + R"sh('
case "$1" in
get) if [ -f "$D/$2" ]; then cat "$D/$2"; echo; fi ;;
set) printf '%s' "${2#*=}" > "$D/${2%%=*}" ;;
unset) rm -f "$D/$2" ;;
show) for f in "$D"/*; do printf '%s=' "${f##*/}"; cat "$f"; echo; done
      echo "size: 1000 bytes (31768 left)" >&2 ;;
commit) if [ -f "$D.commit-fails" ]; then echo "nvram: commit failed" >&2; exit 1; fi ;;
*) echo "usage: nvram [get name] [set name=value] [unset name] [show] [commit] ..." >&2; exit 1 ;;
esac
)sh",
              true);
    // Never the machine's reboot: the shell reads this at its start, and a function comes before any program.
    writeFile(root + QStringLiteral("/shellrc"), "reboot() { echo 'The system is going down NOW!'; exit 0; }\n");
    writeFile(bin + QStringLiteral("/reboot"), "#!/bin/sh\nkill -HUP $PPID\n", true);
    // The login the daemon runs on its terminal: the router's prompts, then the shell with its greeting.
    QByteArray login = R"sh(#!/bin/sh
printf 'router login: '
read -r user
stty -echo
printf 'Password: '
read -r pass
stty echo
echo
if [ "$user" != root ] || [ "$pass" != '@PASSWORD@' ]; then
    echo 'Login incorrect'
    exit 1
fi
printf '\n%s\n\n' '@GREETING@'
export PATH='@BIN@':"$PATH" ENV='@ROOT@/shellrc' PS1='# '
exec @SHELL@
)sh";
    login.replace("@PASSWORD@", kPassword)
        .replace("@GREETING@", greeting)
        .replace("@BIN@", bin.toUtf8())
        .replace("@ROOT@", root.toUtf8())
        .replace("@SHELL@", shell.toUtf8());
    writeFile(root + QStringLiteral("/login"), login, true);
    TelnetDaemonServer daemon((root + QStringLiteral("/login")).toUtf8());
    QVERIFY(daemon.listen(QHostAddress::LocalHost, 0));
    const QString router = QStringLiteral("127.0.0.1:%1").arg(daemon.serverPort());

    // read: every value as the router holds it.
    const Run read = runCli({ QStringLiteral("read"), QStringLiteral("--router"), router, QStringLiteral("--json") });
    QVERIFY2(read.exitCode == 0, (read.out + read.err).constData());
    const QJsonObject readValues
        = QJsonDocument::fromJson(read.out).object().value(QStringLiteral("values")).toObject();
    QVERIFY2(!readValues.isEmpty(), read.out.constData());
    for (const auto &values : { kHeld, kReadOnly }) {
        for (const auto &[key, value] : values)
            QCOMPARE(bytesOf(readValues.value(QString::fromLatin1(key))), value);
    }

    // apply --backup --verify: the backup holds every value as it was; the new values verify.
    writeFile(root + QStringLiteral("/site.json"), R"({"vlan": [{"adapter": 1, "firstId": 1, "count": 8}]})");
    const QString backups = root + QStringLiteral("/backups");
    const Run apply = runCli({ QStringLiteral("apply"), QStringLiteral("--settings"),
                               root + QStringLiteral("/site.json"), QStringLiteral("--router"), router,
                               QStringLiteral("--backup"), backups, QStringLiteral("--verify") });
    QVERIFY2(apply.exitCode == 0, (apply.out + apply.err).constData());
    QVERIFY2(apply.out.startsWith(router.toLatin1() + "  verified"), apply.out.constData());
    QCOMPARE(readFile(nvramDir + QStringLiteral("/wan1_ifname")), QByteArray("eth1.2"));
    const QStringList files = QDir(backups).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    const QString backup = backups + QLatin1Char('/') + files.first();
    const QJsonObject saved
        = QJsonDocument::fromJson(readFile(backup)).object().value(QStringLiteral("values")).toObject();
    for (const auto &[key, value] : kHeld)
        QCOMPARE(bytesOf(saved.value(QString::fromLatin1(key))), value);

    // rollback: the values typed back read back as they were (its read-back), and the router holds them again.
    const Run rollback = runCli({ QStringLiteral("rollback"), QStringLiteral("--backup"), backup });
    QVERIFY2(rollback.exitCode == 0, (rollback.out + rollback.err).constData());
    QCOMPARE(rollback.out, router.toLatin1() + "  rolled back\n");
    for (const auto &values : { kHeld, kReadOnly }) {
        for (const auto &[key, value] : values)
            QCOMPARE(readFile(nvramDir + QLatin1Char('/') + QString::fromLatin1(key)), value);
    }

    // The shell's own "$?" carries the commit's failure: no reboot is typed and the backed-up values go back.
    writeFile(nvramDir + QStringLiteral(".commit-fails"), "");
    const Run failed = runCli({ QStringLiteral("apply"), QStringLiteral("--settings"),
                                root + QStringLiteral("/site.json"), QStringLiteral("--router"), router,
                                QStringLiteral("--backup"), backups, QStringLiteral("--json") });
    QCOMPARE(failed.exitCode, 1);
    const QJsonObject failure = QJsonDocument::fromJson(failed.out).object();
    QCOMPARE(failure.value(QStringLiteral("outcome")).toString(), QStringLiteral("commit-failed-reverted"));
    QCOMPARE(failure.value(QStringLiteral("commitStatus")).toInt(), 1);
    for (const auto &[key, value] : kHeld)
        QCOMPARE(readFile(nvramDir + QLatin1Char('/') + QString::fromLatin1(key)), value);
    QFile::remove(nvramDir + QStringLiteral(".commit-fails"));

    // The stand-in's "reboot" only ends its shell: the kernel's boot identity, read through the shell's "$(cat ...)",
    // is the same when it is reached again, so the reboot is proven not to have happened.
    const Run stayedUp = runCli({ QStringLiteral("apply"), QStringLiteral("--settings"),
                                  root + QStringLiteral("/site.json"), QStringLiteral("--router"), router,
                                  QStringLiteral("--wait-back"), QStringLiteral("2") });
    QCOMPARE(stayedUp.exitCode, 1);
    QCOMPARE(stayedUp.out, router.toLatin1() + "  did not reboot within 2 s\n");
}

QTEST_GUILESS_MAIN(RealShellTest)
#include "RealShellTest.moc"
