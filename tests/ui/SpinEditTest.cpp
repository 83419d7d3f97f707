#include "SpinEdit.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QStyleOptionSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

// Exposes where the style puts the up and down buttons.
class ProbedSpinEdit : public SpinEdit
{
public:
    using SpinEdit::SpinEdit;

    QPoint buttonCentre(QStyle::SubControl button) const
    {
        QStyleOptionSpinBox option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_SpinBox, &option, button, this).center();
    }
};

} // namespace

class SpinEditTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void focusLossGivesWholeNumberInRange_data();
    void focusLossGivesWholeNumberInRange();
    void keysOutsideTheNumberFormAreRefused_data();
    void keysOutsideTheNumberFormAreRefused();
    void stepsStartFromTextAndEndInRange_data();
    void stepsStartFromTextAndEndInRange();
    void buttonsStepByOne();
    void valueReadsWholeNumberInRangeWithoutFocusLoss_data();
    void valueReadsWholeNumberInRangeWithoutFocusLoss();

private:
    void enterText(const QString &text);

    std::unique_ptr<QWidget> m_window;
    ProbedSpinEdit *m_field = nullptr;
    QLineEdit *m_other = nullptr;
};

void SpinEditTest::init()
{
    m_window = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(m_window.get());
    m_field = new ProbedSpinEdit(1, 4096, 1);
    m_other = new QLineEdit;
    layout->addWidget(m_field);
    layout->addWidget(m_other);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_field->setFocus();
    QVERIFY(m_field->hasFocus());
}

void SpinEditTest::cleanup()
{
    m_window.reset();
}

// Stands for typing or pasting: the text goes in as it is, unfiltered.
void SpinEditTest::enterText(const QString &text)
{
    m_field->findChild<QLineEdit *>()->setText(text);
}

void SpinEditTest::focusLossGivesWholeNumberInRange_data()
{
    QTest::addColumn<QString>("entered");
    QTest::addColumn<QString>("shown");
    QTest::addRow("in range") << "100"
                              << "100";
    QTest::addRow("above maximum") << "5000"
                                   << "4096";
    QTest::addRow("far above maximum") << "99999999999999999999"
                                       << "4096";
    QTest::addRow("zero") << "0"
                          << "1";
    QTest::addRow("negative") << "-5"
                              << "1";
    QTest::addRow("plus sign") << "+7"
                               << "7";
    QTest::addRow("empty") << ""
                           << "1";
    QTest::addRow("lone minus") << "-"
                                << "1";
    QTest::addRow("lone plus") << "+"
                               << "1";
    QTest::addRow("pasted letters") << "abc"
                                    << "1";
    QTest::addRow("pasted fraction rounds") << "12.6"
                                            << "13";
    QTest::addRow("pasted blanks around") << " 42 "
                                          << "42";
}

void SpinEditTest::focusLossGivesWholeNumberInRange()
{
    QFETCH(QString, entered);
    QFETCH(QString, shown);
    enterText(entered);
    m_other->setFocus();
    QVERIFY(!m_field->hasFocus());
    QCOMPARE(m_field->text(), shown);
    QCOMPARE(m_field->value(), shown.toInt());
}

void SpinEditTest::keysOutsideTheNumberFormAreRefused_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("refusals");
    QTest::addRow("digits") << "" << 0 << "123"
                            << "123" << 0;
    QTest::addRow("leading minus") << "" << 0 << "-5"
                                   << "-5" << 0;
    QTest::addRow("leading plus") << "" << 0 << "+5"
                                  << "+5" << 0;
    QTest::addRow("letters") << "1" << 1 << "ab"
                             << "1" << 2;
    QTest::addRow("decimal point") << "1" << 1 << "."
                                   << "1" << 1;
    QTest::addRow("blank") << "1" << 1 << " "
                           << "1" << 1;
    QTest::addRow("sign after a digit") << "1" << 1 << "-"
                                        << "1" << 1;
    QTest::addRow("second sign") << "-" << 1 << "+"
                                 << "-" << 1;
    QTest::addRow("digit before the sign") << "-5" << 0 << "3"
                                           << "-5" << 1;
    QTest::addRow("mixed") << "" << 0 << "4a0b9"
                           << "409" << 2;
}

void SpinEditTest::keysOutsideTheNumberFormAreRefused()
{
    QFETCH(QString, before);
    QFETCH(int, cursor);
    QFETCH(QString, typed);
    QFETCH(QString, after);
    QFETCH(int, refusals);
    enterText(before);
    m_field->findChild<QLineEdit *>()->setCursorPosition(cursor);
    QSignalSpy refused(m_field, &SpinEdit::keyRefused);
    QTest::keyClicks(m_field, typed);
    QCOMPARE(m_field->text(), after);
    QCOMPARE(refused.count(), refusals);
}

void SpinEditTest::stepsStartFromTextAndEndInRange_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("after");
    QTest::addRow("up arrow") << "5"
                              << "up"
                              << "6";
    QTest::addRow("down arrow") << "5"
                                << "down"
                                << "4";
    QTest::addRow("page up") << "5"
                             << "pageup"
                             << "15";
    QTest::addRow("page down") << "15"
                               << "pagedown"
                               << "5";
    QTest::addRow("page down at the bottom") << "5"
                                             << "pagedown"
                                             << "1";
    QTest::addRow("up at the top") << "4096"
                                   << "up"
                                   << "4096";
    QTest::addRow("down from above the range") << "5000"
                                               << "down"
                                               << "4096";
    QTest::addRow("up from below the range") << "-20"
                                             << "up"
                                             << "1";
    QTest::addRow("up from typed text, not the last value") << "300"
                                                            << "up"
                                                            << "301";
    QTest::addRow("wheel") << "5"
                           << "wheel"
                           << "6";
    QTest::addRow("wheel back") << "5"
                                << "wheelback"
                                << "4";
    QTest::addRow("wheel with Ctrl") << "5"
                                     << "ctrlwheel"
                                     << "15";
}

void SpinEditTest::stepsStartFromTextAndEndInRange()
{
    QFETCH(QString, before);
    QFETCH(QString, action);
    QFETCH(QString, after);
    enterText(before);
    const auto wheel = [this](int delta, Qt::KeyboardModifiers modifiers) {
        const QPointF at = m_field->rect().center();
        QWheelEvent event(at, m_field->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_field, &event);
    };
    if (action == "up")
        QTest::keyClick(m_field, Qt::Key_Up);
    else if (action == "down")
        QTest::keyClick(m_field, Qt::Key_Down);
    else if (action == "pageup")
        QTest::keyClick(m_field, Qt::Key_PageUp);
    else if (action == "pagedown")
        QTest::keyClick(m_field, Qt::Key_PageDown);
    else if (action == "wheel")
        wheel(120, Qt::NoModifier);
    else if (action == "wheelback")
        wheel(-120, Qt::NoModifier);
    else if (action == "ctrlwheel")
        wheel(120, Qt::ControlModifier);
    else
        QFAIL("unknown action");
    QCOMPARE(m_field->text(), after);
}

void SpinEditTest::buttonsStepByOne()
{
    enterText("10");
    QTest::mouseClick(m_field, Qt::LeftButton, Qt::NoModifier, m_field->buttonCentre(QStyle::SC_SpinBoxUp));
    QCOMPARE(m_field->text(), QString("11"));
    QTest::mouseClick(m_field, Qt::LeftButton, Qt::NoModifier, m_field->buttonCentre(QStyle::SC_SpinBoxDown));
    QTest::mouseClick(m_field, Qt::LeftButton, Qt::NoModifier, m_field->buttonCentre(QStyle::SC_SpinBoxDown));
    QCOMPARE(m_field->text(), QString("9"));
}

void SpinEditTest::valueReadsWholeNumberInRangeWithoutFocusLoss_data()
{
    QTest::addColumn<QString>("entered");
    QTest::addColumn<int>("value");
    QTest::addRow("above maximum") << "5000" << 4096;
    QTest::addRow("lone sign") << "-" << 1;
    QTest::addRow("fraction") << "2.4" << 2;
}

void SpinEditTest::valueReadsWholeNumberInRangeWithoutFocusLoss()
{
    QFETCH(QString, entered);
    QFETCH(int, value);
    enterText(entered);
    QCOMPARE(m_field->value(), value);
    QCOMPARE(m_field->text(), entered);
}

QTEST_MAIN(SpinEditTest)
#include "SpinEditTest.moc"
