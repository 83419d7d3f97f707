#include "SpinEdit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QWheelEvent>
#include <algorithm>
#include <optional>

namespace {

constexpr int kPageStep = 10;

// Where reading a long run of digits stops growing. Far beyond any int, and far enough from the limits of long long
// that a step of any int size from it neither overflows nor comes back into an int range.
constexpr long long kSaturation = 1LL << 40;

// What typing may leave in the field: digits behind at most one leading sign.
bool isTypedNumber(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]*$"));
    return pattern.match(text).hasMatch();
}

} // namespace

SpinEdit::SpinEdit(int minimum, int maximum, int value, QWidget *parent)
    : QAbstractSpinBox(parent)
    , m_minimum(minimum)
    , m_maximum(maximum)
{
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setAccelerated(false);
    setKeyboardTracking(true);
    showValue(value);
}

int SpinEdit::value() const
{
    return normalized(text());
}

void SpinEdit::setValue(int value)
{
    showValue(std::clamp(value, m_minimum, m_maximum));
}

void SpinEdit::stepBy(int steps)
{
    // From the text as it stands, so a step down from 5000 in a field that ends at 4096 lands on 4096.
    const long long from = parsed(text()).value_or(1);
    showValue(clamped(from + steps));
    lineEdit()->selectAll();
}

QAbstractSpinBox::StepEnabled SpinEdit::stepEnabled() const
{
    // Both directions stay available: a step from text outside the range still ends inside it.
    return StepUpEnabled | StepDownEnabled;
}

QValidator::State SpinEdit::validate(QString &, int &) const
{
    // Keys are filtered in keyPressEvent; pasted text is taken as it is and sorted out when the focus leaves.
    return QValidator::Acceptable;
}

void SpinEdit::fixup(QString &input) const
{
    input = QString::number(normalized(input));
}

void SpinEdit::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Up:
        stepBy(1);
        event->accept();
        return;
    case Qt::Key_Down:
        stepBy(-1);
        event->accept();
        return;
    case Qt::Key_PageUp:
        stepBy(kPageStep);
        event->accept();
        return;
    case Qt::Key_PageDown:
        stepBy(-kPageStep);
        event->accept();
        return;
    default:
        break;
    }

    const QString typed = event->text();
    const bool shortcut = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Keys without text (arrows, Home, End, ...) and control characters (Backspace, Delete, Tab, Enter, Escape) edit
    // or move; shortcuts such as copy and paste pass as well.
    if (shortcut || typed.isEmpty() || !typed.at(0).isPrint()) {
        QAbstractSpinBox::keyPressEvent(event);
        return;
    }

    QLineEdit *edit = lineEdit();
    QString result = edit->text();
    if (edit->hasSelectedText())
        result.replace(edit->selectionStart(), edit->selectedText().size(), typed);
    else
        result.insert(edit->cursorPosition(), typed);
    if (!isTypedNumber(result)) {
        QApplication::beep();
        emit keyRefused();
        event->accept();
        return;
    }
    QAbstractSpinBox::keyPressEvent(event);
}

void SpinEdit::wheelEvent(QWheelEvent *event)
{
    // One notch (120 eighths of a degree) steps once; high-resolution wheels add up to a notch first.
    m_wheelRemainder += event->angleDelta().y();
    const int notches = m_wheelRemainder / 120;
    m_wheelRemainder -= notches * 120;
    if (notches != 0) {
        const int step = (event->modifiers() & Qt::ControlModifier) ? kPageStep : 1;
        stepBy(notches * step);
    }
    event->accept();
}

void SpinEdit::focusOutEvent(QFocusEvent *event)
{
    showValue(value());
    QAbstractSpinBox::focusOutEvent(event);
}

std::optional<long long> SpinEdit::parsed(const QString &text)
{
    // Blanks around one optional sign and decimal digits, with an optional decimal part. Only ASCII digits and "."
    // count, so infinity, NaN, group separators, exponents and hexadecimal are all text that is not a number.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("([+-]?)([0-9]+)(?:\\.([0-9]+))?")));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    // A decimal point needs digits on both sides: "5." and ".5" are text that is not a number.
    const QStringView whole = match.capturedView(2);
    const QStringView fraction = match.capturedView(3);

    long long magnitude = 0;
    for (const QChar digit : whole)
        magnitude = std::min(magnitude * 10 + (digit.unicode() - '0'), kSaturation);
    // Halves round away from zero; the first decimal digit decides exactly, where a double would turn
    // 2.4999999999999999999 into 2.5.
    if (!fraction.isEmpty() && fraction.front() >= QLatin1Char('5'))
        magnitude = std::min(magnitude + 1, kSaturation);
    return match.capturedView(1) == QLatin1String("-") ? -magnitude : magnitude;
}

int SpinEdit::clamped(long long number) const
{
    return static_cast<int>(std::clamp<long long>(number, m_minimum, m_maximum));
}

int SpinEdit::normalized(const QString &text) const
{
    const std::optional<long long> number = parsed(text);
    return number ? clamped(*number) : 1;
}

void SpinEdit::showValue(int value)
{
    lineEdit()->setText(QString::number(value));
}
