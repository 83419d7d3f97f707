/*
 * Shows the program's message boxes through QMessageBox. Each call builds its box on the stack and
 * exec() runs a nested event loop until the box closes, so the caller waits while other events of
 * the program are still handled.
 */
#include "QtMessageBoxes.h"

#include <QMessageBox>

namespace {

QMessageBox::Icon toQt(MessageBoxes::Icon icon)
{
    switch (icon) {
    case MessageBoxes::Icon::Information:
        return QMessageBox::Information;
    case MessageBoxes::Icon::Warning:
        return QMessageBox::Warning;
    case MessageBoxes::Icon::Error:
        return QMessageBox::Critical;
    case MessageBoxes::Icon::Question:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

} // namespace

QtMessageBoxes::QtMessageBoxes(QWidget *owner)
    : m_owner(owner)
{
}

void QtMessageBoxes::show(const std::string &text, const std::string &caption, Icon icon)
{
    QMessageBox box(toQt(icon), QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok,
                    m_owner);
    // Left to itself, Qt guesses from the content whether a text is rich text, and anything
    // looking like a tag would be taken as formatting instead of shown.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

bool QtMessageBoxes::ask(const std::string &text, const std::string &caption, bool yesIsDefault)
{
    QMessageBox box(QMessageBox::Question, QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::Yes | QMessageBox::No, m_owner);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.setDefaultButton(yesIsDefault ? QMessageBox::Yes : QMessageBox::No);
    // Closing the box without choosing counts as the safe answer, No.
    box.setEscapeButton(QMessageBox::No);
    // exec() returns the standard button that closed the box.
    return box.exec() == QMessageBox::Yes;
}
