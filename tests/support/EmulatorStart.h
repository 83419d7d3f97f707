#pragma once

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QtGlobal>

/// Waits for an emulator the test has started to print its first line, "listening on 127.0.0.1:PORT", and returns
/// the port, or 0 after a warning that says why there is none (the process's state, its error and what it wrote to
/// `logFile`). The limit is generous, since under Wine on a loaded machine a new process can take seconds to start;
/// it only guards against an emulator that never comes.
inline quint16 waitForListening(QProcess &emulator, const QString &logFile = {}, int waitMs = 60000)
{
    while (!emulator.canReadLine() && emulator.state() != QProcess::NotRunning) {
        if (!emulator.waitForReadyRead(waitMs))
            break;
    }
    const QByteArray line = emulator.canReadLine() ? emulator.readLine().trimmed() : QByteArray();
    static const QRegularExpression listening(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)$"));
    const auto match = listening.match(QString::fromLatin1(line));
    const quint16 port = match.hasMatch() ? match.captured(1).toUShort() : 0;
    if (port == 0) {
        QByteArray log;
        if (QFile file(logFile); !logFile.isEmpty() && file.open(QIODevice::ReadOnly))
            log = file.readAll();
        else
            log = emulator.readAllStandardError();
        qWarning("the emulator did not say where it listens (first line \"%s\", state %d, error \"%s\", exit %d): %s",
                 line.constData(), int(emulator.state()), qPrintable(emulator.errorString()), emulator.exitCode(),
                 log.right(2000).constData());
    }
    return port;
}
