#pragma once

#include "MessageBoxes.h"

#include <QWidget>

/// The program's message boxes as QMessageBox dialogs, modal and owned by `owner` (the main window).
class QtMessageBoxes : public MessageBoxes
{
public:
    explicit QtMessageBoxes(QWidget *owner);

    void show(const std::string &text, const std::string &caption, Icon icon) override;
    bool ask(const std::string &text, const std::string &caption, bool yesIsDefault) override;

private:
    QWidget *m_owner; ///< not owned: the owner owns this object
};
