#pragma once

// What the tests of the real portloom-cli share: running it, real emulators to run it against, and what a router's
// state should be after a script. The programs' paths come from the build as PORTLOOM_CLI_BINARY and
// PORTLOOM_ROUTER_BINARY.

#include "CommandScript.h"
#include "EmulatorStart.h"

#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <functional>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

inline const QByteArray kPassword = "Fleet-pw-7341";
inline const QByteArray kOtherPassword = "Another-pw-9915";
// Only guards against a hung process; nothing here measures speed.
constexpr int kWaitMs = 60000;

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QByteArray cmdline; ///< the program's command line as the system shows it to other users
};

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

inline QByteArray commandLineOf(qint64 pid)
{
    return readFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
}

// Runs portloom-cli with `env` added to a clean environment and stdin closed (never a terminal). The test's own
// event loop keeps running meanwhile, so loopback servers in the test can answer. `prepare` may change how the process
// is started (its output channels, say) before it is.
inline Run runCli(const QStringList &args, const QMap<QString, QString> &env = {}, const QStringList &wrapper = {},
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

// What a router's committed nvram holds after the script: every "nvram set KEY="VALUE"" line, the last one winning.
inline std::map<QByteArray, QByteArray> valuesOf(const CommandScript &script)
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

inline QSet<QByteArray> linesOf(const QByteArray &text)
{
    QSet<QByteArray> lines;
    for (const QByteArray &line : text.split('\n')) {
        if (!line.isEmpty())
            lines.insert(line);
    }
    return lines;
}

inline QByteArray maskMacs(QByteArray text)
{
    static const QRegularExpression mac(QStringLiteral("00(:[0-9A-F]{2}){5}"));
    return QString::fromLatin1(text).replace(mac, QStringLiteral("MAC")).toLatin1();
}

// A committed nvram holding, for the keys an 8-WAN layout sets, values a shell would take apart: quotes, `$`,
// backquotes, a semicolon, runs of spaces, a backslash, UTF-8 and a byte that is not UTF-8.
inline const QByteArray kOddState = "jhl_vlan=it's \"q\" $HOME `id`; a  b\n"
                                    "other=kept\n"
                                    "wan1_ifname=caf\xc3\xa9 \\ \xff\n"
                                    "wan5_ifname=eth6\n"
                                    "wan_ifname=  two  spaces \n";

/// A test's own folder, made afresh for each test function, and portloom-cli run with a password file kept there.
class CliScratch
{
protected:
    void makeScratch()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    QString path(const QString &name) const { return m_dir->filePath(name); }

    /// portloom-cli COMMAND with the password file "pw" (written here) and `args`.
    Run runWith(const QString &command, const QStringList &args, const std::function<void(QProcess &)> &prepare = {})
    {
        writeFile(path(QStringLiteral("pw")), kPassword + '\n');
        return runCli(QStringList { command, QStringLiteral("--password-file"), path(QStringLiteral("pw")) } + args, {},
                      {}, prepare);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
};
