#pragma once

#include <QObject>

class QLineEdit;

/// Makes a line edit select its whole text whenever it receives the focus at start-up or from the keyboard, so that
/// typing replaces the text. A mouse click still puts the cursor where it lands, and a closing context menu leaves the
/// selection as it was.
class SelectAllOnFocus : public QObject
{
public:
    /// Watches `edit` from now on; the watcher belongs to the edit.
    static void install(QLineEdit *edit);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit SelectAllOnFocus(QLineEdit *edit);

    QLineEdit *m_edit;
};
