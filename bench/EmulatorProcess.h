#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

/// The router emulator binary run as a child process on 127.0.0.1 with a port the system picks.
class EmulatorProcess
{
public:
    ~EmulatorProcess();

    /// Starts `binary` with --listen 127.0.0.1:0 and `arguments`, and waits for its "listening on" line. Its log
    /// goes to `logFile` (the null device when empty). Returns false, with `error` set, when it did not come up.
    bool start(const QString &binary, const QStringList &arguments, const QString &logFile, QString &error);

    /// The port it listens on; 0 before a successful start().
    quint16 port() const { return m_port; }

    /// Ends the process and waits for it.
    void stop();

private:
    QProcess m_process;
    quint16 m_port = 0;
};
