#pragma once

#include <QDialog>

class QPlainTextEdit;

/// A fixed window with only the system menu, centred over its owner (as QDialog places it), holding one text box
/// that fills it: read-only, selectable and copyable with the mouse and the keyboard (Ctrl+A, Ctrl+C), long lines
/// wrapped, with a vertical scroll bar only. The base of the program's viewers.
class TextViewer : public QDialog
{
    Q_OBJECT

protected:
    /// A viewer of `size` owned by `owner`, whose text box is named `textBoxName`.
    TextViewer(QWidget *owner, QSize size, const char *textBoxName);

    QPlainTextEdit *textBox() const { return m_textBox; }

private:
    QPlainTextEdit *m_textBox;
};
