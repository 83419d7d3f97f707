#include "Router.h"

#include "RouterSession.h"

#include <QFile>
#include <QSaveFile>
#include <QTcpSocket>

Router::Router(RouterOptions options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    connect(&m_server, &QTcpServer::newConnection, this, &Router::acceptConnections);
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

bool Router::listen(const QHostAddress &address, quint16 port, QString &error)
{
    if (m_server.listen(address, port))
        return true;
    error = m_server.errorString();
    return false;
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
    if (!m_options.stateFile.isEmpty()) {
        // QSaveFile writes beside the target and renames over it, so a reader never sees half a commit.
        QSaveFile file(m_options.stateFile);
        if (!file.open(QIODevice::WriteOnly)) {
            error = file.errorString();
            return false;
        }
        for (const auto &[key, value] : m_live)
            file.write(key + '=' + value + '\n');
        if (!file.commit()) {
            error = file.errorString();
            return false;
        }
    }
    m_committed = m_live;
    return true;
}

void Router::reboot()
{
    m_live = m_committed;
    for (RouterSession *session : findChildren<RouterSession *>(Qt::FindDirectChildrenOnly))
        session->close();
}

void Router::acceptConnections()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection())
        new RouterSession(++m_sessionCount, socket, this);
}
