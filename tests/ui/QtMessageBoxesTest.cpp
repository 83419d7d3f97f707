/*
 * Checks the real message boxes by opening them and working them from inside their own modal loop.
 * Each test registers its checks with whenOpen, then makes the blocking ask or show call; the
 * queued checks run while the box is up, and Enter closes it. The order matters: a call made
 * before whenOpen would wait on a box nobody closes. The data functions supply one row per default
 * answer or icon.
 */
#include "QtMessageBoxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

class QtMessageBoxesTest : public QObject
{
    Q_OBJECT

private slots:
    void askDefaultsToTheGivenAnswer_data();
    void askDefaultsToTheGivenAnswer();
    void showUsesTheIconAndOneOkButton_data();
    void showUsesTheIconAndOneOkButton();

private:
    // Runs `inspect` on the box once it is open, then presses Enter on it.
    static void whenOpen(const std::function<void(QMessageBox *)> &inspect);
};

void QtMessageBoxesTest::whenOpen(const std::function<void(QMessageBox *)> &inspect)
{
    // A zero timer fires only once an event loop runs, here the one the modal box starts. The
    // lambda holds its own copy of `inspect`, as it runs after whenOpen has returned.
    QTimer::singleShot(0, [inspect] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        inspect(box);
        // A failed QCOMPARE in `inspect` returns from `inspect` alone, so the key press still
        // comes and the test does not hang.
        QTest::keyClick(box, Qt::Key_Return);
    });
}

void QtMessageBoxesTest::askDefaultsToTheGivenAnswer_data()
{
    QTest::addColumn<bool>("yesIsDefault");
    QTest::addRow("Yes by default") << true;
    QTest::addRow("No by default") << false;
}

void QtMessageBoxesTest::askDefaultsToTheGivenAnswer()
{
    QFETCH(bool, yesIsDefault);
    QWidget owner;
    QtMessageBoxes boxes(&owner);
    bool inspected = false;
    whenOpen([&](QMessageBox *box) {
        inspected = true;
        QCOMPARE(box->parentWidget(), &owner);
        QCOMPARE(box->windowTitle(), QString("操作确认"));
        QCOMPARE(box->text(), QString("问题\n第二行"));
        QCOMPARE(box->icon(), QMessageBox::Question);
        QCOMPARE(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(box->defaultButton(), box->button(yesIsDefault ? QMessageBox::Yes : QMessageBox::No));
    });
    // Enter presses the default button, so the returned answer must equal the default: true for
    // Yes, false for No.
    QCOMPARE(boxes.ask("问题\n第二行", "操作确认", yesIsDefault), yesIsDefault);
    // Without this the test could pass with the checks never run.
    QVERIFY(inspected);
}

void QtMessageBoxesTest::showUsesTheIconAndOneOkButton_data()
{
    QTest::addColumn<MessageBoxes::Icon>("icon");
    QTest::addColumn<QMessageBox::Icon>("shown");
    QTest::addRow("information") << MessageBoxes::Icon::Information << QMessageBox::Information;
    QTest::addRow("warning") << MessageBoxes::Icon::Warning << QMessageBox::Warning;
    QTest::addRow("error") << MessageBoxes::Icon::Error << QMessageBox::Critical;
}

void QtMessageBoxesTest::showUsesTheIconAndOneOkButton()
{
    QFETCH(MessageBoxes::Icon, icon);
    QFETCH(QMessageBox::Icon, shown);
    QWidget owner;
    QtMessageBoxes boxes(&owner);
    bool inspected = false;
    whenOpen([&](QMessageBox *box) {
        inspected = true;
        QCOMPARE(box->windowTitle(), QString("警告"));
        // Plain text: a "<" in a message must show as it is.
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->icon(), shown);
        QCOMPARE(box->standardButtons(), QMessageBox::Ok);
    });
    boxes.show("<b>不是粗体</b>", "警告", icon);
    QVERIFY(inspected);
}

QTEST_MAIN(QtMessageBoxesTest)
#include "QtMessageBoxesTest.moc"
