// The program's own streams and terminal: output that cannot be written, and the password prompt in a shell with job
// control.

#include "CliFixture.h"
#include "CommandScript.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <csignal>
#include <functional>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// An interactive shell with job control on a terminal of its own, everything it shows kept in `screen`.
class ShellOnATerminal
{
public:
    /// `columns`: the terminal's width, when not the system's default.
    explicit ShellOnATerminal(unsigned short columns = 0)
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
        winsize size {};
        size.ws_row = 24;
        size.ws_col = columns;
        m_pid = forkpty(&m_master, nullptr, nullptr, columns > 0 ? &size : nullptr);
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

class CliTerminalTest : public QObject, private CliScratch
{
    Q_OBJECT

private slots:
    void init() { makeScratch(); }
    void lostOutputIsReportedAndTheWorkGoesOn();
    void passwordPromptInAShellWithJobControl();
    void closingLinesFitTheTerminal();
};

// Standard output on a full disk, closed, or a pipe whose reader has gone; standard error on a full disk. Each is
// said where it can be and makes the exit status 1, and every router is still worked on to the end.
void CliTerminalTest::lostOutputIsReportedAndTheWorkGoesOn()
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

// At the password prompt in a shell with job control: Ctrl+Z and `fg` bring the prompt back, drawn again with echo
// still off, so the password typed then never shows; what was typed before the stop is dropped. Ctrl+D's complaint
// starts a line of its own.
void CliTerminalTest::passwordPromptInAShellWithJobControl()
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

// On a terminal 40 columns wide the lines naming the routers of an outcome are wrapped to it, every router named in
// the order given.
void CliTerminalTest::closingLinesFitTheTerminal()
{
    if (QStandardPaths::findExecutable(QStringLiteral("bash")).isEmpty())
        QSKIP("no bash here");
    std::vector<std::unique_ptr<DeadPort>> dead;
    QByteArray command = "PORTLOOM_PASSWORD=x " + QByteArray(PORTLOOM_CLI_BINARY) + " restore --jobs 1";
    QByteArrayList routers;
    for (int i = 0; i < 4; ++i) {
        dead.push_back(std::make_unique<DeadPort>());
        QVERIFY(dead.back()->port() != 0);
        routers << "127.0.0.1:" + QByteArray::number(dead.back()->port());
        command += " --router " + routers.back();
    }
    ShellOnATerminal shell(40);
    QVERIFY(shell.started());
    QVERIFY(shell.waitFor("$ "));
    shell.type(command + "; echo status $?\n");
    QVERIFY2(shell.waitFor("status 1"), shell.screen.constData());
    const qsizetype from = shell.screen.indexOf("\r\nconnection failed:") + 2;
    QVERIFY2(from > 1, shell.screen.constData());
    const QByteArrayList lines = shell.screen.mid(from, shell.screen.indexOf("status 1") - from).split('\n');
    QByteArrayList named;
    for (QByteArray line : lines) {
        line = line.trimmed();
        QVERIFY2(line.size() <= 40, line.constData());
        for (const QByteArray &word : line.split(' ')) {
            if (word.startsWith("127.0.0.1:"))
                named << (word.endsWith(',') ? word.chopped(1) : word);
        }
    }
    QCOMPARE(named, routers);
    QVERIFY2(lines.size() >= 3, shell.screen.constData());
}

QTEST_GUILESS_MAIN(CliTerminalTest)
#include "CliTerminalTest.moc"
