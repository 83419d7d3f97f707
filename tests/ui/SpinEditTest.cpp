/*
 * Drives a SpinEdit limited to 1 to 4096 by clipboard, keys, wheel and mouse, and checks the text
 * it shows, the number it reports and the keys it refuses. Qt Test runs a test once per row of its
 * _data partner, calling init() before and cleanup() after each row, so every row gets a new
 * window and field. Text enters either through paste(), the operator's way, or through
 * enterText(), which writes straight into the inner line edit. The window must be active and the
 * field focused first, because one test depends on what happens when the focus leaves.
 */
#include "SpinEdit.h"

#include <QApplication>
#include <QClipboard>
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

    // The centre is in the field's own coordinates, as QTest::mouseClick expects. The subclass is
    // needed because initStyleOption() is protected.
    QPoint buttonCentre(QStyle::SubControl button) const
    {
        // A freshly made option has an empty rectangle; filling it from the widget first makes the
        // style lay the buttons out for the field's real size and state.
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

    void pastedTextReadsAsWholeNumberInRange_data();
    void pastedTextReadsAsWholeNumberInRange();
    void keysOutsideTheNumberFormAreRefused_data();
    void keysOutsideTheNumberFormAreRefused();
    void stepsStartFromTextAndEndInRange_data();
    void stepsStartFromTextAndEndInRange();
    void buttonsStepByOne();

private:
    // Helpers stay outside the slots section: Qt Test would run a private slot without arguments
    // as a test.
    void enterText(const QString &text);
    void paste(const QString &text);

    // Owns the field and the other edit through Qt's parent chain; the two raw pointers below only
    // borrow them and dangle between cleanup() and the next init().
    std::unique_ptr<QWidget> m_window;
    ProbedSpinEdit *m_field = nullptr;
    QLineEdit *m_other = nullptr;
};

// A failed check here makes Qt Test skip the test function for that row, so no test runs on a
// field without the focus.
void SpinEditTest::init()
{
    m_window = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(m_window.get());
    m_field = new ProbedSpinEdit(1, 4096, 1);
    // Exists only to take the focus away from the field.
    m_other = new QLineEdit;
    layout->addWidget(m_field);
    layout->addWidget(m_other);
    m_window->show();
    // Keyboard focus takes effect only in an active window, so this wait has to come before
    // setFocus().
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

// Replaces the whole text with `text` through the clipboard and Ctrl+V, as an operator pastes.
void SpinEditTest::paste(const QString &text)
{
    QApplication::clipboard()->setText(text);
    // With everything selected the paste replaces the old text instead of being inserted into it.
    // The "empty" row needs this too: pasting nothing has to clear the field.
    m_field->selectAll();
    QTest::keyClick(m_field, Qt::Key_V, Qt::ControlModifier);
}

void SpinEditTest::pastedTextReadsAsWholeNumberInRange_data()
{
    // `number` is both what an action reads while the pasted text is still in the field and what the field shows
    // once it loses the focus.
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<int>("number");
    QTest::addRow("in range") << "100" << 100;
    QTest::addRow("leading zeros") << "007" << 7;
    QTest::addRow("plus sign") << "+7" << 7;
    QTest::addRow("blanks around") << " 42 " << 42;
    // Tab and ideographic space in front, no-break space behind: trimming has to cover Unicode
    // blanks, not just ASCII ones.
    QTest::addRow("tabs and wide blanks around") << "\t\u3000"
                                                    "64\u00a0"
                                                 << 64;
    QTest::addRow("at maximum") << "4096" << 4096;
    QTest::addRow("above maximum") << "5000" << 4096;
    // Twenty nines exceed even an unsigned 64-bit integer, yet must end at the maximum instead of
    // wrapping or counting as unreadable.
    QTest::addRow("far above maximum") << "99999999999999999999" << 4096;
    // 10 to the power 400 is beyond the range of a double as well, so a conversion that overflows
    // to infinity must not be mistaken for the text "inf", which reads as 1.
    QTest::addRow("hundreds of digits") << "1" + QString(400, '0') << 4096;
    QTest::addRow("zero") << "0" << 1;
    QTest::addRow("minus zero") << "-0" << 1;
    QTest::addRow("negative") << "-5" << 1;
    QTest::addRow("far below minimum") << "-99999999999999999999" << 1;
    QTest::addRow("fraction rounds up") << "12.6" << 13;
    QTest::addRow("fraction rounds down") << "2.4" << 2;
    QTest::addRow("half rounds up") << "2.5" << 3;
    // The nearest double to this text is exactly 2.5, which would round up to 3; the expected 2
    // requires rounding by the decimal digits.
    QTest::addRow("just below a half rounds down") << "2.4999999999999999999" << 2;
    QTest::addRow("fraction above maximum") << "4096.5" << 4096;
    QTest::addRow("long fraction of a huge number") << "99999999999999999999.99999" << 4096;
    // From here on the text is not in the number form and reads as 1 as a whole: a point needs
    // digits on both sides, and "12abc" does not count as 12.
    QTest::addRow("point without decimals") << "5." << 1;
    QTest::addRow("point without whole part") << ".7" << 1;
    QTest::addRow("empty") << "" << 1;
    QTest::addRow("blanks only") << "   " << 1;
    QTest::addRow("lone minus") << "-" << 1;
    QTest::addRow("lone plus") << "+" << 1;
    QTest::addRow("lone point") << "." << 1;
    QTest::addRow("letters") << "abc" << 1;
    QTest::addRow("digits then letters") << "12abc" << 1;
    // C's strtod accepts inf, nan, exponents and hexadecimal, so these rows rule out handing the
    // text to such a parser unchecked: "inf" would clamp to 4096 and "1e3" would give 1000.
    QTest::addRow("infinity") << "inf" << 1;
    QTest::addRow("infinity in capitals") << "INF" << 1;
    QTest::addRow("plus infinity") << "+inf" << 1;
    QTest::addRow("minus infinity") << "-inf" << 1;
    QTest::addRow("infinity spelt out") << "Infinity" << 1;
    QTest::addRow("not a number") << "nan" << 1;
    QTest::addRow("not a number mixed case") << "NaN" << 1;
    QTest::addRow("group separator") << "1,000" << 1;
    QTest::addRow("decimal comma") << "2,5" << 1;
    QTest::addRow("blank as group separator") << "1 000" << 1;
    QTest::addRow("exponent") << "1e3" << 1;
    QTest::addRow("exponent in capitals") << "2E1" << 1;
    QTest::addRow("hexadecimal") << "0x10" << 1;
    QTest::addRow("two signs") << "+-5" << 1;
    QTest::addRow("doubled minus") << "--5" << 1;
    QTest::addRow("blank after the sign") << "- 5" << 1;
    QTest::addRow("sign after the digits") << "5-" << 1;
    QTest::addRow("two points") << "1.2.3" << 1;
    // Full-width 2 and 4 are digits to Unicode, but only ASCII digits count here.
    QTest::addRow("full-width digits") << "\uff12\uff14" << 1;
}

void SpinEditTest::pastedTextReadsAsWholeNumberInRange()
{
    QFETCH(QString, pasted);
    QFETCH(int, number);
    paste(pasted);
    QCOMPARE(m_field->text(), pasted);
    // Reading the number leaves the text alone until the focus goes.
    QCOMPARE(m_field->value(), number);
    QCOMPARE(m_field->text(), pasted);
    // Losing the focus is what rewrites the text, for example "12.6" to "13"; the value read
    // before and after must agree.
    m_other->setFocus();
    QVERIFY(!m_field->hasFocus());
    QCOMPARE(m_field->text(), QString::number(number));
    QCOMPARE(m_field->value(), number);
}

void SpinEditTest::keysOutsideTheNumberFormAreRefused_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("after");
    // Counted per key, not per row: "ab" gives 2.
    QTest::addColumn<int>("refusals");
    QTest::addRow("digits") << "" << 0 << "123"
                            << "123" << 0;
    QTest::addRow("leading minus") << "" << 0 << "-5"
                                   << "-5" << 0;
    QTest::addRow("leading plus") << "" << 0 << "+5"
                                  << "+5" << 0;
    QTest::addRow("letters") << "1" << 1 << "ab"
                             << "1" << 2;
    // Typing is stricter than pasting: the point is refused here, while a pasted "12.6" is
    // accepted and rounded.
    QTest::addRow("decimal point") << "1" << 1 << "."
                                   << "1" << 1;
    QTest::addRow("blank") << "1" << 1 << " "
                           << "1" << 1;
    QTest::addRow("sign after a digit") << "1" << 1 << "-"
                                        << "1" << 1;
    QTest::addRow("second sign") << "-" << 1 << "+"
                                 << "-" << 1;
    // The cursor stands before the minus, so accepting the key would give "3-5".
    QTest::addRow("digit before the sign") << "-5" << 0 << "3"
                                           << "-5" << 1;
    // 4, 0 and 9 go in while a and b are refused one by one, leaving "409" and two signals.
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
    // setText() leaves the cursor at the end, so the row's position has to be set afterwards.
    m_field->findChild<QLineEdit *>()->setCursorPosition(cursor);
    // Created after the text is set and before the typing, so it counts the typed keys alone.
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
    // 5 - 10 = -5, which is then raised to 1.
    QTest::addRow("page down at the bottom") << "5"
                                             << "pagedown"
                                             << "1";
    QTest::addRow("up at the top") << "4096"
                                   << "up"
                                   << "4096";
    // The step is taken from the text as it stands and limited afterwards: 5000 - 1 = 4999 becomes
    // 4096. Limiting first would give 4095.
    QTest::addRow("down from above the range") << "5000"
                                               << "down"
                                               << "4096";
    // -20 + 1 = -19 becomes 1; limiting first would give 2.
    QTest::addRow("up from below the range") << "-20"
                                             << "up"
                                             << "1";
    // Text that is no number counts as 1, so one step up gives 2.
    QTest::addRow("up from text that is not a number") << "inf"
                                                       << "up"
                                                       << "2";
    QTest::addRow("down from far above the range") << "99999999999999999999"
                                                   << "down"
                                                   << "4096";
    QTest::addRow("page up from far below the range") << "-99999999999999999999"
                                                      << "pageup"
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
    // Ctrl turns one wheel notch into a step of ten, like Page Up.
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
        // An angle delta of 120 is one notch of an ordinary wheel; its sign gives the direction.
        QWheelEvent event(at, m_field->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_field, &event);
    };
    // An action without a branch has to fail: "up at the top" expects unchanged text and would
    // pass with no step made at all.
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

// Traces 10 to 11 with one click up, then through 10 to 9 with two clicks down.
void SpinEditTest::buttonsStepByOne()
{
    enterText("10");
    QTest::mouseClick(m_field, Qt::LeftButton, Qt::NoModifier, m_field->buttonCentre(QStyle::SC_SpinBoxUp));
    QCOMPARE(m_field->text(), QString("11"));
    QTest::mouseClick(m_field, Qt::LeftButton, Qt::NoModifier, m_field->buttonCentre(QStyle::SC_SpinBoxDown));
    QTest::mouseClick(m_field, Qt::LeftButton, Qt::NoModifier, m_field->buttonCentre(QStyle::SC_SpinBoxDown));
    QCOMPARE(m_field->text(), QString("9"));
}

// Supplies main() with the QApplication that widgets need. The moc include below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(SpinEditTest)
#include "SpinEditTest.moc"
