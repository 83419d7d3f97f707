#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTcpServer>
#include <map>
#include <optional>

class RouterSession;

/// What a router's login and shell look like to a client.
struct RouterOptions
{
    QByteArray password;
    QString stateFile; // empty: commits stay in memory
    bool visionGreeting = false;
    QSet<QByteArray> rejectedKeys; // sets of these keys are ignored, as by a firmware that does not know them
    int latencyMs = 0; // what the client sends is taken in this long after it arrived, as over a slow network
    int rebootMs = 0; // how long a reboot refuses connections
    bool loseCommit = false; // commits keep nothing, as on a worn flash
    bool commitFails = false; // commits fail with "nvram: commit failed" and status 1, keeping nothing
    // Which files of the kernel's boot identity exist: /proc/sys/kernel/random/boot_id and /proc/uptime.
    bool bootIdFile = true;
    bool uptimeFile = true;
    int processMs = 0; // how long each process a command line starts runs before the line's answer comes
};

/// One emulated router: the telnet listener, its sessions and the nvram they share. Sets change the live nvram;
/// commit copies it to the committed nvram and the state file; reboot drops what was not committed and, for
/// RouterOptions::rebootMs, refuses connections. Each boot (the start, and the return from every reboot) has a boot
/// id of its own and an uptime counted from it, as a Linux kernel shows them under /proc.
class Router : public QObject
{
    Q_OBJECT

public:
    explicit Router(RouterOptions options, QObject *parent = nullptr);

    /// Loads the committed nvram from the state file when it exists. Returns false with `error` set when it exists
    /// and cannot be read.
    bool loadState(QString &error);

    /// Checks that a commit can write the state file (a temporary file beside it is created and removed). Returns
    /// false with `error` set when it cannot; true without a state file.
    bool checkStateWritable(QString &error) const;

    /// Starts listening. Returns false with `error` set when the address cannot be bound.
    bool listen(const QHostAddress &address, quint16 port, QString &error);

    /// The address and port bound (the port chosen by the system when 0 was asked for), kept while rebooting.
    QHostAddress address() const { return m_address; }
    quint16 port() const { return m_port; }

    const RouterOptions &options() const { return m_options; }

    /// The live value of `key`, or nothing when it is not set.
    std::optional<QByteArray> get(const QByteArray &key) const;
    /// Sets `key` in the live nvram. Returns false, changing nothing, when the key is one of the rejected keys.
    bool set(const QByteArray &key, const QByteArray &value);
    void unset(const QByteArray &key) { m_live.erase(key); }
    /// Every live key and value, sorted by key.
    const std::map<QByteArray, QByteArray> &live() const { return m_live; }

    /// Makes the live nvram the committed one and, with a state file, replaces that file atomically with it as
    /// sorted KEY=VALUE lines. Returns false with `error` set when the file cannot be written; the committed nvram
    /// is then unchanged.
    bool commit(QString &error);

    /// What `cat` shows of the file at `path`: the boot id and the uptime of the boot under way, when the router
    /// has them (RouterOptions::bootIdFile, RouterOptions::uptimeFile); nothing for any other path.
    std::optional<QByteArray> file(const QByteArray &path) const;

    /// Goes down the way a rebooting router does: every session is closed and uncommitted sets are lost. With
    /// RouterOptions::rebootMs, the listener is closed, so connections are refused, and opened again that long
    /// after; the new boot starts then. Without, it starts at once and the listener stays open.
    void reboot();

private:
    void acceptConnections();
    void comeBack();
    /// Starts a boot: a new boot id, the uptime from zero.
    void boot();
    bool writeState(QString &error) const;
    void log(const QString &event) const;

    RouterOptions m_options;
    QTcpServer m_server;
    QHostAddress m_address;
    quint16 m_port = 0;
    std::map<QByteArray, QByteArray> m_live;
    std::map<QByteArray, QByteArray> m_committed;
    int m_sessionCount = 0;
    QByteArray m_bootId;
    QElapsedTimer m_sinceBoot;
};
