#include "RouterSession.h"

#include "Builtins.h"
#include "Router.h"
#include "ShellWords.h"

#include <QTcpSocket>
#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

constexpr qsizetype kMaxLine = 4095; // what a terminal line holds; more is dropped
constexpr qsizetype kMaxTypeAhead = 256; // lines kept while the negotiation is still running
constexpr int kMaxFailures = 3;
// A client that never answers the option requests still gets a login prompt, later, as from a plain TCP client.
constexpr int kNegotiationWaitMs = 10000;
constexpr int kLoginTimeoutMs = 60000;

const QByteArray kUser = "root";
const QByteArray kPrompt = "# ";
const QByteArray kBusyBoxGreeting = "\r\n\r\nBusyBox v1.12.1 (2012-09-14 17:35:28 CST) built-in shell (ash)\r\n"
                                    "Enter 'help' for a list of built-in commands.\r\n\r\n";
const QByteArray kVisionGreeting = "\r\n\r\nWAYOS Vision shell\r\n"
                                   "Enter 'help' for a list of built-in commands.\r\n\r\n";
constexpr qsizetype kNvramSpace = 0x8000;
constexpr int kMaxNesting = 16; // "$(...)" inside "$(...)"

// Control bytes from the client are shown escaped so a log line stays one line of text.
QString printable(const QByteArray &bytes)
{
    QString out;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7f)
            out += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
        else
            out += QLatin1Char(ch);
    }
    return out;
}

} // namespace

RouterSession::RouterSession(int id, QTcpSocket *socket, Router *router)
    : QObject(router)
    , m_id(id)
    , m_socket(socket)
    , m_router(router)
{
    m_socket->setParent(this);
    log(QStringLiteral("connected from %1:%2").arg(m_socket->peerAddress().toString()).arg(m_socket->peerPort()));
    connect(m_socket, &QTcpSocket::readyRead, this, &RouterSession::readInput);
    connect(m_socket, &QTcpSocket::disconnected, this, &RouterSession::finish);

    m_negotiationTimer.setSingleShot(true);
    connect(&m_negotiationTimer, &QTimer::timeout, this, [this] {
        log(QStringLiteral("negotiation not answered, prompting anyway"));
        m_telnet.giveUp();
        beginLogin();
    });
    m_loginTimer.setSingleShot(true);
    connect(&m_loginTimer, &QTimer::timeout, this, [this] {
        log(QStringLiteral("login timed out"));
        write("\r\nLogin timed out after 60 seconds\r\n");
        close();
    });

    m_telnet.start();
    m_socket->write(m_telnet.takeOutput());
    m_negotiationTimer.start(kNegotiationWaitMs);
    m_loginTimer.start(kLoginTimeoutMs);
}

void RouterSession::close()
{
    if (m_stage == Stage::Closed)
        return;
    m_stage = Stage::Closed;
    m_negotiationTimer.stop();
    m_loginTimer.stop();
    m_socket->disconnectFromHost();
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        finish();
}

void RouterSession::readInput()
{
    const QByteArray received = m_socket->readAll();
    const int latency = m_router->options().latencyMs;
    if (latency <= 0) {
        takeInput(received);
        return;
    }
    // Taken in order, each batch its latency after it arrived; the answers come that much later, as from a router
    // a network round trip away.
    m_inTransit.append(received);
    QTimer::singleShot(latency, this, [this] { takeInput(m_inTransit.takeFirst()); });
}

void RouterSession::takeInput(const QByteArray &received)
{
    if (m_stage == Stage::Closed)
        return;
    QByteArray data;
    m_telnet.receive(received, data);
    m_socket->write(m_telnet.takeOutput());
    splitLines(data);
    if (m_stage == Stage::Negotiating && m_telnet.negotiated()) {
        log(QStringLiteral("negotiation done, terminal \"%1\"").arg(printable(m_telnet.terminalType())));
        beginLogin();
    }
    runLines();
}

void RouterSession::splitLines(const QByteArray &data)
{
    for (const char c : data) {
        // A client may end a line with CR LF, CR NUL (RFC 854) or, once it has seen telnet commands, CR alone; the
        // LF or NUL may arrive in the next read.
        if (m_afterCr) {
            m_afterCr = false;
            if (c == '\n' || c == '\0')
                continue;
        }
        if (c == '\r' || c == '\n') {
            m_afterCr = c == '\r';
            if (m_stage != Stage::Negotiating || m_lines.size() < kMaxTypeAhead)
                m_lines.append(m_line);
            m_line.clear();
        } else if (c == '\x7f' || c == '\b') {
            m_line.chop(1);
        } else if (m_line.size() < kMaxLine) {
            m_line.append(c);
        }
    }
}

void RouterSession::beginLogin()
{
    if (m_stage != Stage::Negotiating)
        return;
    m_negotiationTimer.stop();
    m_stage = Stage::User;
    write("login: ");
    runLines();
}

void RouterSession::runLines()
{
    while (!m_lines.isEmpty() && !m_busy && m_stage != Stage::Negotiating && m_stage != Stage::Closed) {
        const QByteArray line = m_lines.takeFirst();
        switch (m_stage) {
        case Stage::User:
            userLine(line);
            break;
        case Stage::Password:
            passwordLine(line);
            break;
        case Stage::Shell:
            shellLine(line);
            break;
        case Stage::Negotiating:
        case Stage::Closed:
            break;
        }
    }
}

void RouterSession::userLine(const QByteArray &line)
{
    write(line + "\r\n");
    if (line.isEmpty()) {
        write("login: ");
        return;
    }
    m_user = line;
    m_stage = Stage::Password;
    write("Password: ");
}

void RouterSession::passwordLine(const QByteArray &password)
{
    // The password is not echoed; the terminal only moves to the next line.
    write("\r\n");
    if (m_user == kUser && password == m_router->options().password) {
        log(QStringLiteral("login ok for %1").arg(QString::fromLatin1(kUser)));
        m_loginTimer.stop();
        m_stage = Stage::Shell;
        write(m_router->options().visionGreeting ? kVisionGreeting : kBusyBoxGreeting);
        write(kPrompt);
        return;
    }
    ++m_failures;
    // A user name other than root may be a password typed into the wrong field, so it is not logged.
    log(QStringLiteral("login failed (%1), attempt %2 of %3")
            .arg(m_user == kUser ? QStringLiteral("wrong password for root") : QStringLiteral("unknown user"))
            .arg(m_failures)
            .arg(kMaxFailures));
    write("Login incorrect\r\n");
    if (m_failures >= kMaxFailures) {
        log(QStringLiteral("too many failed logins"));
        close();
        return;
    }
    m_stage = Stage::User;
    write("login: ");
}

void RouterSession::shellLine(const QByteArray &line)
{
    write(line + "\r\n");
    log(QStringLiteral("command: %1").arg(printable(line)));
    const qint64 before = m_processes;
    QByteArray out;
    const Effect effect = execute(line, out, out, 0, false);
    const qint64 cost = (m_processes - before) * m_router->options().processMs;
    if (cost <= 0) {
        endLine(out, effect);
        return;
    }
    // The answer comes once the processes the line started have run, one after the other, as on a small CPU; what
    // the client typed meanwhile waits its turn.
    m_busy = true;
    QTimer::singleShot(int(std::min<qint64>(cost, std::numeric_limits<int>::max())), this, [this, out, effect] {
        m_busy = false;
        if (m_stage != Stage::Shell)
            return;
        endLine(out, effect);
        runLines();
    });
}

void RouterSession::endLine(const QByteArray &out, Effect effect)
{
    writeLines(out);
    if (effect == Effect::Reboot) {
        log(QStringLiteral("reboot"));
        write("\r\nThe system is going down NOW!\r\nRequesting system reboot\r\n");
        m_router->reboot();
        return;
    }
    if (effect == Effect::Exit) {
        close();
        return;
    }
    if (m_stage == Stage::Shell)
        write(kPrompt);
}

RouterSession::Effect RouterSession::execute(const QByteArray &line, QByteArray &out, QByteArray &err, int depth,
                                             bool subshell)
{
    // The shell's own complaints go to its standard error, so they are never captured by "$(...)". Each sets the
    // status a shell gives an error of its own, 2.
    if (depth > kMaxNesting) {
        err += "-sh: command substitution nested too deeply\n";
        m_status = 2;
        return Effect::None;
    }
    QByteArray error;
    const auto commands = splitCommandList(line, error);
    if (!commands) {
        err += "-sh: " + error + '\n';
        m_status = 2;
        return Effect::None;
    }
    for (qsizetype i = 0; i < commands->size(); ++i) {
        // A subshell runs its last command in its own place (exec), as dash and BusyBox ash do, without a fork.
        const Effect effect = executeCommand(commands->at(i), out, err, depth, subshell && i + 1 == commands->size());
        if (effect == Effect::Abort)
            return Effect::None;
        if (effect != Effect::None)
            return effect;
    }
    return Effect::None;
}

RouterSession::Effect RouterSession::executeCommand(const QByteArray &command, QByteArray &out, QByteArray &err,
                                                    int depth, bool inPlace)
{
    bool rebooted = false;
    // "$(...)" runs in a subshell, a process of its own: its "$?" starts as this shell's and what it does to it stays
    // there, so the command's "$?" reads the status from before the command throughout. The last subshell's status
    // is the status of a command that is nothing else.
    const int before = m_status;
    std::optional<int> substituted;
    QByteArray error;
    const auto parsed = parseSimpleCommand(
        command,
        [&](const QByteArray &substitution) {
            QByteArray captured;
            // An exit there ends only the subshell, but a reboot is the router's.
            ++m_processes;
            rebooted = execute(substitution, captured, err, depth + 1, true) == Effect::Reboot || rebooted;
            substituted = m_status;
            m_status = before;
            return captured;
        },
        [this] { return m_status; }, error);
    if (rebooted)
        return Effect::Reboot;
    if (!parsed) {
        err += "-sh: " + error + '\n';
        m_status = 2;
        return Effect::Abort;
    }

    // Where the command's standard output (1) and error (2) go, redirected in the order written.
    QByteArray dropped;
    QByteArray *sinks[3] = { &dropped, &out, &err };
    for (const Redirection &redirection : parsed->redirections) {
        QByteArray *&sink = sinks[redirection.fd <= 2 ? redirection.fd : 0];
        if (redirection.duplicate && (redirection.target == "1" || redirection.target == "2")) {
            sink = sinks[redirection.target.toInt()];
        } else if (redirection.duplicate && redirection.target == "-") {
            sink = &dropped;
        } else if (redirection.duplicate) {
            err += "-sh: " + redirection.target + ": bad file descriptor\n";
            m_status = 1;
            return Effect::None;
        } else if (redirection.target == "/dev/null") {
            sink = &dropped;
        } else {
            // The router's files are not the emulator's to write; the command does not run.
            err += "-sh: can't create " + redirection.target + ": Read-only file system\n";
            m_status = 1;
            return Effect::None;
        }
    }
    if (parsed->words.isEmpty()) {
        // Nothing to run: the status is the last "$(...)"'s, 0 for a redirection alone, and a line of blanks keeps
        // "$?".
        if (substituted)
            m_status = *substituted;
        else if (!parsed->redirections.isEmpty())
            m_status = 0;
        return Effect::None;
    }
    return runCommand(parsed->words, *sinks[1], *sinks[2], inPlace);
}

RouterSession::Effect RouterSession::runCommand(const QList<QByteArray> &words, QByteArray &out, QByteArray &err,
                                                bool inPlace)
{
    const QByteArray &name = words.first();
    // "nvram" and "cat" are programs; the rest are the shell's own commands and start no process.
    if (name == "nvram" || name == "cat") {
        if (!inPlace)
            ++m_processes;
        m_status = name == "nvram" ? nvram(words.mid(1), out, err) : cat(words.mid(1), out, err);
    } else if (name == "echo") {
        out += echoOutput(words.mid(1), m_router->options().visionGreeting);
        m_status = 0;
    } else if (name == "printf") {
        QByteArray error;
        out += printfOutput(words.mid(1), error);
        if (!error.isEmpty())
            err += "-sh: " + error + '\n';
        m_status = error.isEmpty() ? 0 : 1;
    } else if (name == "true" || name == "false") {
        m_status = name == "true" ? 0 : 1;
    } else if (name == "reboot") {
        m_status = 0;
        return Effect::Reboot;
    } else if (name == "exit" || name == "logout") {
        // Ends a subshell with this status; the session's shell ends the session.
        if (words.size() > 1)
            m_status = words[1].toInt() & 0xff;
        return Effect::Exit;
    } else if (name == "help") {
        out += "Built-in commands:\n-------------------\n\tcat echo exit false help logout nvram printf reboot true\n";
        m_status = 0;
    } else {
        err += "-sh: " + name + ": not found\n";
        m_status = 127;
    }
    return Effect::None;
}

int RouterSession::nvram(const QList<QByteArray> &args, QByteArray &out, QByteArray &err)
{
    const QByteArray usage = "usage: nvram [get name] [set name=value] [unset name] [show] [commit] ...\n";
    if (args.isEmpty()) {
        err += usage;
        return 1;
    }
    int status = 0;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QByteArray &verb = args[i];
        const bool hasName = i + 1 < args.size();
        if (verb == "get" && hasName) {
            // An unknown key prints nothing at all, not even an empty line.
            if (const auto value = m_router->get(args[++i]))
                out += *value + '\n';
        } else if (verb == "set" && hasName && args[i + 1].indexOf('=') > 0) {
            const QByteArray &pair = args[++i];
            const qsizetype eq = pair.indexOf('=');
            if (!m_router->set(pair.left(eq), pair.mid(eq + 1)))
                log(QStringLiteral("set of %1 ignored: rejected key").arg(printable(pair.left(eq))));
        } else if (verb == "unset" && hasName) {
            m_router->unset(args[++i]);
        } else if (verb == "show") {
            qsizetype size = 0;
            for (const auto &[key, value] : m_router->live()) {
                out += key + '=' + value + '\n';
                size += key.size() + value.size() + 2;
            }
            out += QStringLiteral("size: %1 bytes (%2 left)\n").arg(size).arg(kNvramSpace - size).toLatin1();
        } else if (verb == "commit" && m_router->options().commitFails) {
            log(QStringLiteral("commit failed: the flash cannot be written (--commit-fails)"));
            err += "nvram: commit failed\n";
            status = 1;
        } else if (verb == "commit" && m_router->options().loseCommit) {
            log(QStringLiteral("commit lost, as on a worn flash (--lose-commit)"));
        } else if (verb == "commit") {
            QString error;
            if (m_router->commit(error)) {
                log(QStringLiteral("commit, %1 keys").arg(m_router->live().size()));
            } else {
                log(QStringLiteral("commit failed: %1").arg(error));
                err += "nvram: commit failed\n";
                status = 1;
            }
        } else {
            err += usage;
            return 1;
        }
    }
    return status;
}

int RouterSession::cat(const QList<QByteArray> &args, QByteArray &out, QByteArray &err)
{
    // Without a file cat would read the terminal until its end; the sessions' clients never type that, so here it
    // reads nothing.
    int status = 0;
    for (const QByteArray &path : args) {
        if (const auto contents = m_router->file(path)) {
            out += *contents;
        } else {
            err += "cat: can't open '" + path + "': No such file or directory\n";
            status = 1;
        }
    }
    return status;
}

void RouterSession::write(const QByteArray &text)
{
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->write(TelnetServer::escape(text));
}

void RouterSession::writeLines(QByteArray text)
{
    // The terminal turns every line feed a program prints into CR LF.
    write(text.replace('\n', "\r\n"));
}

void RouterSession::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_stage = Stage::Closed;
    m_negotiationTimer.stop();
    m_loginTimer.stop();
    log(QStringLiteral("closed, %1 %2 started")
            .arg(m_processes)
            .arg(m_processes == 1 ? QStringLiteral("process") : QStringLiteral("processes")));
    deleteLater();
}

void RouterSession::log(const QString &event) const
{
    std::fprintf(stderr, "portloom-router: port %u session %d: %s\n", unsigned(m_router->port()), m_id,
                 event.toLocal8Bit().constData());
}
