#pragma once

#include <QFile>
#include <QStandardPaths>
#include <QString>

/// Points the program's data folder (where the window keeps its backups) away from the user's own, so a test may
/// fill and empty it: to `folder` where the XDG variables choose it, to Qt's test-mode folder elsewhere (Windows,
/// where the folder comes from the system and no variable moves it). True when the data folder moved.
inline bool useTestDataFolder(const QString &folder)
{
#ifdef Q_OS_WIN
    Q_UNUSED(folder);
    QStandardPaths::setTestModeEnabled(true);
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).contains(QLatin1String("qttest"));
#else
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder));
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).startsWith(folder);
#endif
}
