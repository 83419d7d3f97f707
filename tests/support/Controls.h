#pragma once

#include <QString>
#include <QWidget>
#include <QtGlobal>

/// The control named `name` inside `window`; a missing control ends the test program, since every test after it
/// would only report the same typo.
template<class T> T *findControl(const QWidget &window, const char *name)
{
    T *found = window.findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no control %s", name);
    return found;
}
