#pragma once

#include <QProcess>

/// Ends a program a test started (an emulator) and waits up to `waitMs` for it to go.
inline void stopProcess(QProcess &process, int waitMs)
{
#if defined(Q_OS_WIN)
    // terminate() on Windows posts WM_CLOSE, which a console program without a window never receives.
    process.kill();
#else
    process.terminate();
#endif
    process.waitForFinished(waitMs);
}
