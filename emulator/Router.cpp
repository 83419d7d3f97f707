#include "Router.h"

#include "RouterSession.h"

#include <QFile>
#include <QSaveFile>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>
#include <chrono>
#include <cstdio>
#include <thread>

Router::Router(RouterOptions options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    connect(&m_server, &QTcpServer::newConnection, this, &Router::acceptConnections);
    boot();
}

void Router::boot()
{
    // Random, version 4, written as the kernel writes its boot id: lower-case hex, 8-4-4-4-12.
    m_bootId = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    m_sinceBoot.start();
}

std::optional<QByteArray> Router::file(const QByteArray &path) const
{
    if (path == "/proc/sys/kernel/random/boot_id" && m_options.bootIdFile)
        return m_bootId + '\n';
    if (path == "/proc/uptime" && m_options.uptimeFile) {
        // Seconds since the boot and the time the CPU spent idle, mostly idle as a router's is.
        const double up = double(m_sinceBoot.elapsed()) / 1000.0;
        return QString::asprintf("%.2f %.2f\n", up, up * 0.9).toLatin1();
    }
    return std::nullopt;
}

bool Router::loadState(QString &error)
{
    if (m_options.stateFile.isEmpty() || !QFile::exists(m_options.stateFile))
        return true;
    QFile file(m_options.stateFile);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            m_committed[line.left(eq)] = line.mid(eq + 1);
    }
    m_live = m_committed;
    return true;
}

bool Router::checkStateWritable(QString &error) const
{
    if (m_options.stateFile.isEmpty())
        return true;
    // What a commit does, short of the rename: the directory must take a new file.
    QSaveFile file(m_options.stateFile);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    file.cancelWriting();
    return true;
}

bool Router::listen(const QHostAddress &address, quint16 port, QString &error)
{
    if (!m_server.listen(address, port)) {
        error = m_server.errorString();
        return false;
    }
    m_address = m_server.serverAddress();
    m_port = m_server.serverPort();
    log(QStringLiteral("up, boot id %1").arg(QString::fromLatin1(m_bootId)));
    return true;
}

std::optional<QByteArray> Router::get(const QByteArray &key) const
{
    const auto it = m_live.find(key);
    if (it == m_live.end())
        return std::nullopt;
    return it->second;
}

bool Router::set(const QByteArray &key, const QByteArray &value)
{
    if (m_options.rejectedKeys.contains(key))
        return false;
    m_live[key] = value;
    return true;
}

bool Router::commit(QString &error)
{
    if (!m_options.stateFile.isEmpty() && !writeState(error))
        return false;
    m_committed = m_live;
    return true;
}

bool Router::writeState(QString &error) const
{
    // Windows refuses to rename over a file another program has open (a test reading the state, an indexer, a virus
    // scanner), where POSIX replaces it under the reader. Such a hold lasts moments: the commit is tried again for a
    // second before it fails.
    constexpr int kTries = 20;
    constexpr auto kPause = std::chrono::milliseconds(50);
    for (int attempt = 1;; ++attempt) {
        // QSaveFile writes beside the target and renames over it, so a reader never sees half a commit.
        QSaveFile file(m_options.stateFile);
        if (!file.open(QIODevice::WriteOnly)) {
            error = file.errorString();
            return false;
        }
        for (const auto &[key, value] : m_live)
            file.write(key + '=' + value + '\n');
        if (file.commit())
            return true;
        error = file.errorString();
        if (attempt == kTries)
            return false;
        std::this_thread::sleep_for(kPause);
    }
}

void Router::reboot()
{
    m_live = m_committed;
    if (m_options.rebootMs > 0 && m_server.isListening()) {
        // Closed before the sessions, so a client that sees its connection end finds the port refusing.
        m_server.close();
        log(QStringLiteral("rebooting, connections refused for %1 ms").arg(m_options.rebootMs));
        QTimer::singleShot(m_options.rebootMs, this, &Router::comeBack);
    } else if (m_options.rebootMs == 0) {
        // Back at once: the sessions still open end in the new boot, so a client that sees its connection end and
        // connects again meets it.
        log(QStringLiteral("rebooting, back at once"));
        boot();
        log(QStringLiteral("up again after the reboot, boot id %1").arg(QString::fromLatin1(m_bootId)));
    }
    for (RouterSession *session : findChildren<RouterSession *>(Qt::FindDirectChildrenOnly))
        session->close();
}

void Router::comeBack()
{
    m_live = m_committed;
    if (!m_server.listen(m_address, m_port)) {
        // The port was taken while the router was down; try again as a router's service would.
        log(QStringLiteral("cannot listen again: %1; retrying").arg(m_server.errorString()));
        QTimer::singleShot(1000, this, &Router::comeBack);
        return;
    }
    boot();
    log(QStringLiteral("up again after the reboot, boot id %1").arg(QString::fromLatin1(m_bootId)));
}

void Router::log(const QString &event) const
{
    std::fprintf(stderr, "portloom-router: port %u: %s\n", unsigned(m_port), event.toLocal8Bit().constData());
}

void Router::acceptConnections()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection())
        new RouterSession(++m_sessionCount, socket, this);
}
