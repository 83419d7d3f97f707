#include "SpinEdit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpression>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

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
    // Long arithmetic so that a step from a huge pasted number cannot overflow before it is clamped.
    const long long next = static_cast<long long>(value()) + steps;
    showValue(static_cast<int>(std::clamp<long long>(next, m_minimum, m_maximum)));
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

int SpinEdit::normalized(const QString &text) const
{
    bool ok = false;
    const double number = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || std::isnan(number))
        return 1;
    const double rounded = std::round(number);
    if (rounded <= m_minimum)
        return m_minimum;
    if (rounded >= m_maximum)
        return m_maximum;
    return static_cast<int>(rounded);
}

void SpinEdit::showValue(int value)
{
    lineEdit()->setText(QString::number(value));
}
