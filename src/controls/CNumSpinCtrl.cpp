/*
 * Steps a number held as text in an edit box, from arrows drawn and clicked here or from the edit
 * box's own Up and Down keys. Both routes end in OnDeltaPos, which parses the text, adds the step,
 * applies the bound and writes the text back before it emits valueStepped. A separate integer
 * position is moved by the same delta, and it meets the text again only through
 * SyncIntegerPosition or ConfigureRange. Mouse holds and key holds keep separate directions and
 * clocks but share the acceleration table.
 */
#include "controls/CNumSpinCtrl.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace vexalo {

namespace {

// Auto-repeat while an arrow is held: the first repeat after this delay, then one per interval.
constexpr int kRepeatDelayMs = 400;
constexpr int kRepeatIntervalMs = 100;

// printf into a std::string of any length.
template <typename... Args>
std::string Printf(const char* format, Args... args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The first call only measures; the second writes into a buffer with one extra byte for the
    // terminating null, which the last resize drops. An empty result and a printf error both give
    // an empty string.
    const int length = std::snprintf(nullptr, 0, format, args...);
    if (length <= 0) {
        return {};
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, args...);
#pragma GCC diagnostic pop
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Whether a printf format holds exactly one conversion and that one takes a double, so that it
// can be given the value safely.
bool IsSingleDoubleFormat(const std::string& format) {
    // Walks each conversion in printf order: flags, width, precision, letter. "%5.1f mm" passes,
    // and "%%" is skipped as literal text. "%d", "%*f", "%lf" and a format that ends inside a
    // conversion are refused, since the letter must follow directly.
    int conversions = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            continue;
        }
        ++i;
        if (i < format.size() && format[i] == '%') {
            continue;
        }
        while (i < format.size() &&
               std::string_view("-+ #0").find(format[i]) != std::string::npos) {
            ++i;
        }
        while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) {
            ++i;
        }
        if (i < format.size() && format[i] == '.') {
            ++i;
            while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) {
                ++i;
            }
        }
        if (i >= format.size() ||
            std::string_view("eEfFgGaA").find(format[i]) == std::string::npos) {
            return false;
        }
        ++conversions;
    }
    return conversions == 1;
}

// Removes trailing zeros and then a trailing separator from a text that holds the separator.
void TrimZeros(std::string& text, char separator) {
    // Without a separator the zeros are significant, so "100" stays as it is; "2.500" becomes
    // "2.5" and "3.000" becomes "3".
    if (text.find(separator) == std::string::npos) {
        return;
    }
    while (!text.empty() && text.back() == '0') {
        text.pop_back();
    }
    if (!text.empty() && text.back() == separator) {
        text.pop_back();
    }
}

}  // namespace

int AccelerationDelta(const std::vector<SpinAcceleration>& table, double heldSeconds) {
    if (table.empty()) {
        return 1;
    }
    // The scan doesn't stop at the first match, so table order matters: keep the seconds
    // ascending. With {0,1}, {2,5}, {5,20}, a hold of 3 seconds gives 5.
    int delta = table.front().delta;
    for (const SpinAcceleration& entry : table) {
        if (entry.seconds <= heldSeconds) {
            delta = entry.delta;
        }
    }
    return delta;
}

CNumSpinCtrl::CNumSpinCtrl(QWidget* parent) : QWidget(parent) {
    // printf and strtod use the C locale's decimal point, so trimming has to look for the same
    // character. It is read once, at construction.
    const char* point = std::localeconv()->decimal_point;
    if (point != nullptr && point[0] != '\0') {
        m_decimalSeparator = point[0];
    }
    // Clicking an arrow leaves the keyboard focus where it was, for instance in the buddy.
    setFocusPolicy(Qt::NoFocus);
    m_repeat.setSingleShot(false);
    connect(&m_repeat, &QTimer::timeout, this, &CNumSpinCtrl::HoldStep);
    if (m_step != 0.0) {
        ConfigureRange();
    }
}

CNumSpinCtrl::~CNumSpinCtrl() = default;

void CNumSpinCtrl::SetBuddy(QLineEdit* buddy) {
    // The old buddy must lose the filter, or its arrow keys would go on stepping this control.
    // m_buddy is a QPointer, so it turns null by itself when the edit box is destroyed.
    if (m_buddy != nullptr) {
        m_buddy->removeEventFilter(this);
    }
    m_buddy = buddy;
    if (m_buddy != nullptr) {
        m_buddy->installEventFilter(this);
        if (m_step != 0.0) {
            ConfigureRange();
        }
    }
}

QLineEdit* CNumSpinCtrl::GetBuddy() const {
    return m_buddy.data();
}

void CNumSpinCtrl::SetRange(double minimum, double maximum) {
    m_minimum = minimum;
    m_maximum = maximum;
}

void CNumSpinCtrl::ConfigureRange() {
    const double positions = std::floor(std::fabs(m_maximum - m_minimum) / m_step + 0.5);
    constexpr double kMaxRange = std::numeric_limits<int>::max();
    // NaN is tested first because it fails every comparison and would reach the cast, where a
    // double outside int's range is undefined. For 0 to 1 in steps of 0.3, 3.33 + 0.5 floors to 3.
    if (std::isnan(positions)) {
        m_integerRange = 0;
    } else if (positions >= kMaxRange) {
        m_integerRange = std::numeric_limits<int>::max();
    } else if (positions <= std::numeric_limits<int>::min()) {
        m_integerRange = std::numeric_limits<int>::min();
    } else {
        m_integerRange = static_cast<int>(positions);
    }
    SyncIntegerPosition(GetValue());
}

double CNumSpinCtrl::GetValue() const {
    if (m_buddy == nullptr) {
        return 0.0;
    }
    const std::string text = m_buddy->text().toStdString();
    // Parsing stops at the first character that can't belong to the number, so "12.5 mm" reads as
    // 12.5.
    return std::strtod(text.c_str(), nullptr);
}

void CNumSpinCtrl::SetValue(double value) {
    if (m_buddy == nullptr) {
        return;
    }
    QString text;
    const std::string format = m_format.toStdString();
    // The format goes straight to snprintf with one double, so it is used only after the check.
    // The value is neither clamped here nor passed on to the integer position.
    if (!format.empty() && IsSingleDoubleFormat(format)) {
        text = QString::fromStdString(Printf(format.c_str(), value));
    } else {
        text = FormatValue(value);
    }
    m_buddy->setText(text);
}

void CNumSpinCtrl::SyncIntegerPosition(double value) {
    // Equal bounds would divide by zero below. With bounds 0 and 10 and an integer range of 20, a
    // value of 2.6 gives 5.2 + 0.5, truncated to position 5.
    if (m_minimum == m_maximum) {
        return;
    }
    if (value < m_minimum) {
        m_position = 0;
    } else if (value > m_maximum) {
        m_position = m_integerRange;
    } else {
        const double position =
            std::trunc((value - m_minimum) / (m_maximum - m_minimum) * m_integerRange + 0.5);
        m_position = std::isnan(position) ? 0 : static_cast<int>(position);
    }
}

QString CNumSpinCtrl::FormatValue(double value) const {
    std::string text;
    bool exponent = false;
    if (m_decimals < 0) {
        text = Printf("%g", value);
    } else {
        // %g picks the notation and m_decimals the digits: with 2 decimals, 1234567 is written
        // "1.23e+06" and 12.5 is written "12.50".
        const std::string general = Printf("%g", value);
        exponent = general.find('e') != std::string::npos;
        text = exponent ? Printf("%.*e", m_decimals, value) : Printf("%.*f", m_decimals, value);
    }
    if (m_trimZeros) {
        if (exponent) {
            // Only the mantissa is trimmed in this branch: "1.50e+10" becomes "1.5e+10" and keeps
            // the zero of its exponent.
            const std::size_t e = text.find('e');
            std::string mantissa = text.substr(0, e);
            TrimZeros(mantissa, m_decimalSeparator);
            text = mantissa + text.substr(e);
        } else {
            TrimZeros(text, m_decimalSeparator);
        }
    }
    return QString::fromStdString(text);
}

int CNumSpinCtrl::OnDeltaPos(int delta) {
    double value = GetValue() + delta * m_step;
    // Only the bound ahead is enforced, so a typed 150 with a maximum of 100 steps down to 149.
    // The tolerance absorbs binary rounding: 0.2 + 0.1 lands slightly above a maximum of 0.3 and
    // must not wrap.
    const double bound = delta < 0 ? m_minimum : m_maximum;
    const double tolerance = std::max(1e-9, std::fabs(std::max(value, bound) * 1e-9));
    if (delta < 0 && m_minimum - value > tolerance) {
        value = m_wrap ? m_maximum : m_minimum;
    }
    if (delta >= 0 && value - m_maximum > tolerance) {
        // Wrapping lands on the opposite bound and drops the excess: from 9 in 0 to 10, a delta of
        // 5 gives 0.
        value = m_wrap ? m_minimum : m_maximum;
    }
    SetValue(value);

    // The step then happens to the integer position as well.
    const long long position = static_cast<long long>(m_position) + delta;
    // A negative step makes the integer range negative, so the limits are ordered here. The sum
    // above is 64-bit because a position near the int maximum would overflow.
    const long long low = std::min(0, m_integerRange);
    const long long high = std::max(0, m_integerRange);
    if (position < low) {
        m_position = static_cast<int>(m_wrap ? high : low);
    } else if (position > high) {
        m_position = static_cast<int>(m_wrap ? low : high);
    } else {
        m_position = static_cast<int>(position);
    }
    // Emitted last, so handlers see the new text and position. The value is the unrounded one,
    // which the text may show with fewer digits.
    emit valueStepped(value);
    return 0;
}

QSize CNumSpinCtrl::sizeHint() const {
    return {16, 22};
}

QRect CNumSpinCtrl::UpRect() const {
    return QRect(0, 0, width(), height() / 2);
}

QRect CNumSpinCtrl::DownRect() const {
    // The lower half takes the odd pixel: a height of 23 splits into 11 and 12, without a gap.
    return QRect(0, height() / 2, width(), height() - height() / 2);
}

void CNumSpinCtrl::paintEvent(QPaintEvent* /*e*/) {
    QPainter painter(this);
    const struct {
        QRect rect;
        int direction;
        QStyle::PrimitiveElement arrow;
    } halves[] = {{UpRect(), 1, QStyle::PE_IndicatorArrowUp},
                  {DownRect(), -1, QStyle::PE_IndicatorArrowDown}};
    for (const auto& half : halves) {
        QStyleOptionButton option;
        option.initFrom(this);
        option.rect = half.rect;
        option.state |= QStyle::State_Raised;
        // Only a mouse hold sinks a half; key steps use m_keyDirection and leave the arrows
        // raised.
        if (m_holdDirection == half.direction) {
            option.state |= QStyle::State_Sunken;
            option.state &= ~QStyle::State_Raised;
        }
        style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &option, &painter, this);
        QStyleOption arrow;
        arrow.initFrom(this);
        arrow.rect = half.rect.adjusted(3, 2, -3, -2);
        style()->drawPrimitive(half.arrow, &arrow, &painter, this);
    }
}

void CNumSpinCtrl::StartHold(int direction) {
    m_holdDirection = direction;
    m_held.start();
    // The first step happens at once, with the table's entry for zero seconds; the timer supplies
    // only the repeats.
    OnDeltaPos(direction * AccelerationDelta(m_accel, 0.0));
    m_repeat.start(kRepeatDelayMs);
    update();
}

void CNumSpinCtrl::HoldStep() {
    // A valueStepped handler that disables the control runs StopHold inside StartHold's first
    // step, after which StartHold still starts the timer. This tick then ends it.
    if (m_holdDirection == 0) {
        m_repeat.stop();
        return;
    }
    m_repeat.setInterval(kRepeatIntervalMs);
    const double seconds = static_cast<double>(m_held.elapsed()) / 1000.0;
    OnDeltaPos(m_holdDirection * AccelerationDelta(m_accel, seconds));
}

void CNumSpinCtrl::StopHold() {
    m_holdDirection = 0;
    m_repeat.stop();
    update();
}

void CNumSpinCtrl::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !isEnabled()) {
        QWidget::mousePressEvent(e);
        return;
    }
    StartHold(UpRect().contains(e->position().toPoint()) ? 1 : -1);
    e->accept();
}

void CNumSpinCtrl::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        StopHold();
    }
    QWidget::mouseReleaseEvent(e);
}

bool CNumSpinCtrl::eventFilter(QObject* watched, QEvent* e) {
    // Only key events are of interest, and the type is tested first: the buddy also sends
    // events while it is being destroyed, when it is no longer a line edit to compare with.
    if ((e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) && watched == m_buddy &&
        isEnabled()) {
        // The cast relies on the event type tested above. A disabled control leaves the keys to
        // the edit box.
        const auto* key = static_cast<QKeyEvent*>(e);
        if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
            const int direction = key->key() == Qt::Key_Up ? 1 : -1;
            if (e->type() == QEvent::KeyPress) {
                // A held key repeats; the acceleration follows the time since the first press.
                if (!key->isAutoRepeat() || m_keyDirection != direction) {
                    m_keyDirection = direction;
                    m_keyHeld.start();
                }
                const double seconds = static_cast<double>(m_keyHeld.elapsed()) / 1000.0;
                OnDeltaPos(direction * AccelerationDelta(m_accel, seconds));
            } else if (!key->isAutoRepeat()) {
                // Auto-repeat releases are passed over: clearing the direction on one would
                // restart the clock at the next press and lose the acceleration.
                m_keyDirection = 0;
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void CNumSpinCtrl::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange && !isEnabled()) {
        // A disabled widget receives no mouse release, so a running hold has to be ended here.
        StopHold();
    }
    QWidget::changeEvent(e);
}

}  // namespace vexalo
