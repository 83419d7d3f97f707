#pragma once

#include <QAbstractSpinBox>
#include <optional>

/// A whole-number field with up and down buttons. Typing is limited to digits and one leading sign (other keys are
/// refused with a beep; pasted text is taken as it comes); the text is turned into a whole number inside the range
/// when the field loses the focus, and value() always reads one.
class SpinEdit : public QAbstractSpinBox
{
    Q_OBJECT

public:
    SpinEdit(int minimum, int maximum, int value, QWidget *parent = nullptr);

    /// The current text read as a number, rounded to a whole number and moved into the range. A number is optional
    /// blanks, an optional sign, and decimal digits with an optional decimal point; any other text reads as 1.
    int value() const;
    /// Shows `value`, moved into the range.
    void setValue(int value);

    int minimum() const { return m_minimum; }
    int maximum() const { return m_maximum; }

    /// Steps from the current text by `steps` and shows the result, moved into the range.
    void stepBy(int steps) override;

signals:
    /// A key was refused (the field has already beeped).
    void keyRefused();

protected:
    StepEnabled stepEnabled() const override;
    QValidator::State validate(QString &input, int &pos) const override;
    void fixup(QString &input) const override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    /// The text as a whole number (halves away from zero, runs of digits far past any int held at a bound), or
    /// nothing when the text is not a number.
    static std::optional<long long> parsed(const QString &text);
    int clamped(long long number) const;
    int normalized(const QString &text) const;
    void showValue(int value);

    int m_minimum;
    int m_maximum;
    int m_wheelRemainder = 0;
};
