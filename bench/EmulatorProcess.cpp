#include "EmulatorProcess.h"

namespace {

// Only a guard against an emulator that never comes up.
constexpr int kStartWaitMs = 10000;

} // namespace

EmulatorProcess::~EmulatorProcess()
{
    stop();
}

bool EmulatorProcess::start(const QString &binary, const QStringList &arguments, const QString &logFile, QString &error)
{
    stop();
    // A file or nothing: a pipe nobody reads could fill up and stall the emulator in the middle of a run.
    m_process.setStandardErrorFile(logFile.isEmpty() ? QProcess::nullDevice() : logFile);
    m_process.start(binary, QStringList { QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0") } + arguments);
    if (!m_process.waitForStarted(kStartWaitMs)) {
        error = QStringLiteral("cannot start %1: %2").arg(binary, m_process.errorString());
        return false;
    }
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(kStartWaitMs)) {
            error = QStringLiteral("%1 printed no \"listening on\" line").arg(binary);
            stop();
            return false;
        }
    }
    const QByteArray line = m_process.readLine().trimmed();
    const QByteArray prefix = "listening on 127.0.0.1:";
    const quint16 port = line.startsWith(prefix) ? line.mid(prefix.size()).toUShort() : 0;
    if (port == 0) {
        error = QStringLiteral("unexpected first line from %1: %2").arg(binary, QString::fromLocal8Bit(line));
        stop();
        return false;
    }
    m_port = port;
    return true;
}

void EmulatorProcess::stop()
{
    m_port = 0;
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(kStartWaitMs)) {
        m_process.kill();
        m_process.waitForFinished(kStartWaitMs);
    }
}
