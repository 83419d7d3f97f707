#pragma once

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <vector>

/// Watches for the router settings viewer: notes each one as soon as it is open, copies its text with Ctrl+A,
/// Ctrl+C, and closes it, so a test goes on while the window waits on the modal viewer.
class ReadViewers
{
public:
    /// What a viewer looked like while it was open.
    struct Viewer
    {
        QString name, title, text, copied;
        bool ownedByWindow = false, modal = false, readOnly = false, selectable = false;
    };

    /// Viewers owned by `window` count as ownedByWindow.
    explicit ReadViewers(const QWidget *window)
    {
        m_poll.setInterval(5);
        QObject::connect(&m_poll, &QTimer::timeout, [this, window] { look(window); });
        m_poll.start();
    }

    /// Every viewer seen, in order.
    std::vector<Viewer> seen;

private:
    void look(const QWidget *window)
    {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        Viewer viewer;
        viewer.name = dialog->objectName();
        viewer.title = dialog->windowTitle();
        viewer.ownedByWindow = dialog->parentWidget() == window;
        viewer.modal = dialog->isModal();
        if (auto *text = dialog->findChild<QPlainTextEdit *>(QStringLiteral("eRead"))) {
            viewer.text = text->toPlainText();
            viewer.readOnly = text->isReadOnly();
            viewer.selectable = text->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard);
            QApplication::clipboard()->clear();
            text->setFocus();
            QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
            viewer.copied = QApplication::clipboard()->text();
        }
        seen.push_back(viewer);
        dialog->close();
    }

    QTimer m_poll;
};
