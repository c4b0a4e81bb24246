#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <vector>

class QLineEdit;

namespace vexalo {

// One entry of an up-down control's acceleration table: after the spin was held for `seconds`,
// each repeat steps by `delta` positions.
struct SpinAcceleration {
    int seconds;
    int delta;
};

// The delta of the entry whose time has come after heldSeconds: the last entry whose seconds
// are not above heldSeconds, the first entry before any has come, 1 for an empty table.
int AccelerationDelta(const std::vector<SpinAcceleration>& table, double heldSeconds);

// An up-down (spin) control for fractional values. It keeps a floating-point minimum, maximum
// and step and treats the text of its buddy edit box as the true value: a step reads the
// buddy, adds delta x step, enforces the bound in the step's direction (with a relative
// tolerance of 1e-9) and writes the formatted result back. An integer position 0..integer range
// mirrors the value for the platform's up-down semantics.
//
// Use: SetStep, SetDecimals, SetRange; SetBuddy; ConfigureRange; SetValue and
// SyncIntegerPosition with the stored setting; SetAccel; later read the value with GetValue.
// Texts are formatted and read with the C runtime in the current C locale.
class CNumSpinCtrl : public QWidget {
    Q_OBJECT

public:
    explicit CNumSpinCtrl(QWidget* parent = nullptr);
    ~CNumSpinCtrl() override;

    // The buddy edit box (not owned). Its Up and Down keys step the control.
    void SetBuddy(QLineEdit* buddy);
    QLineEdit* GetBuddy() const;

    void SetRange(double minimum, double maximum);
    void SetMinimum(double minimum) { m_minimum = minimum; }
    void SetMaximum(double maximum) { m_maximum = maximum; }
    double GetMinimum() const { return m_minimum; }
    double GetMaximum() const { return m_maximum; }
    // 0 means "not configured".
    void SetStep(double step) { m_step = step; }
    double GetStep() const { return m_step; }
    // Digits after the decimal point; -1 is the general format (%g).
    void SetDecimals(int decimals) { m_decimals = decimals; }
    int GetDecimals() const { return m_decimals; }
    // A printf format with one floating-point conversion used instead of FormatValue when not
    // empty; a format that is not of that shape is ignored.
    void SetFormatString(const QString& format) { m_format = format; }
    QString GetFormatString() const { return m_format; }
    void SetTrimTrailingZeros(bool trim) { m_trimZeros = trim; }
    bool GetTrimTrailingZeros() const { return m_trimZeros; }
    // With wrap a step past one bound continues at the other.
    void SetWrap(bool wrap) { m_wrap = wrap; }
    bool GetWrap() const { return m_wrap; }
    // The acceleration while an arrow is held; an empty table steps by 1.
    void SetAccel(std::vector<SpinAcceleration> table) { m_accel = std::move(table); }
    const std::vector<SpinAcceleration>& GetAccel() const { return m_accel; }
    char GetDecimalSeparator() const { return m_decimalSeparator; }

    // Integer range = |maximum - minimum| / step rounded half up, capped at 2147483647 (0 when
    // that is not a number); the position follows GetValue.
    void ConfigureRange();
    // The buddy's text as a number (leading number, 0 when none); 0 without a buddy.
    double GetValue() const;
    // Formats the value and sets it as the buddy's text; nothing without a buddy.
    void SetValue(double value);
    // The integer position for a value; unchanged when minimum equals maximum.
    void SyncIntegerPosition(double value);
    QString FormatValue(double value) const;

    // The step of delta positions (already multiplied by the acceleration), as the up-down
    // control's position-change notification does it. Returns 0.
    int OnDeltaPos(int delta);

    int GetIntegerRange() const { return m_integerRange; }
    int GetPos32() const { return m_position; }

    QSize sizeHint() const override;

signals:
    // A step changed the buddy's text to this value.
    void valueStepped(double value);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void StartHold(int direction);
    void StopHold();
    void HoldStep();
    QRect UpRect() const;
    QRect DownRect() const;

    double m_minimum = 0.0;
    double m_maximum = 100.0;
    double m_step = 1.0;
    int m_integerRange = 100;
    int m_position = 0;
    int m_decimals = -1;
    QString m_format;
    bool m_trimZeros = false;
    char m_decimalSeparator = '.';
    bool m_wrap = false;
    std::vector<SpinAcceleration> m_accel;
    QPointer<QLineEdit> m_buddy;

    int m_holdDirection = 0;  // +1 up, -1 down while an arrow is held
    QElapsedTimer m_held;
    QTimer m_repeat;
    int m_keyDirection = 0;
    QElapsedTimer m_keyHeld;
};

}  // namespace vexalo
