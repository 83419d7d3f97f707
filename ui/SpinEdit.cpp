#include "SpinEdit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpression>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr int kPageStep = 10;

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
    const double from = std::round(parsed(text()).value_or(1.0));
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

std::optional<double> SpinEdit::parsed(const QString &text)
{
    bool ok = false;
    const double number = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || std::isnan(number))
        return std::nullopt;
    return number;
}

int SpinEdit::clamped(double number) const
{
    if (number <= m_minimum)
        return m_minimum;
    if (number >= m_maximum)
        return m_maximum;
    return static_cast<int>(number);
}

int SpinEdit::normalized(const QString &text) const
{
    const std::optional<double> number = parsed(text);
    return number ? clamped(std::round(*number)) : 1;
}

void SpinEdit::showValue(int value)
{
    lineEdit()->setText(QString::number(value));
}
