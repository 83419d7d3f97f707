#include "SelectAllOnFocus.h"

#include <QFocusEvent>
#include <QLineEdit>

SelectAllOnFocus::SelectAllOnFocus(QLineEdit *edit)
    : QObject(edit)
    , m_edit(edit)
{
}

void SelectAllOnFocus::install(QLineEdit *edit)
{
    edit->installEventFilter(new SelectAllOnFocus(edit));
}

bool SelectAllOnFocus::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit && event->type() == QEvent::FocusIn) {
        // The line edit itself only selects for Tab, Backtab and shortcuts; the focus a window hands out when it
        // opens or comes back must select as well. After a click the press places the cursor, and a context menu
        // closing returns the focus to a selection or cursor its Paste may be about to use.
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason != Qt::MouseFocusReason && reason != Qt::PopupFocusReason)
            m_edit->selectAll();
    }
    return QObject::eventFilter(watched, event);
}
