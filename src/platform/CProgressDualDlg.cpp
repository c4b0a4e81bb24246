/*
 * Runs two labelled progress bars that callers address by the numbers 1 and 2. Create builds the
 * widgets; until then the bar and label pointers are null, and calls that need a bar do nothing or
 * answer 0. Bar and Label translate the number into an array index and reject other values, and
 * the range and position methods rely on that check.
 */
#include "platform/CProgressDualDlg.h"

#include <QLabel>
#include <QProgressBar>

#include "platform/DialogUnits.h"

namespace vexalo {

CProgressDualDlg::CProgressDualDlg(QWidget* parent) : QWidget(parent) {
    setObjectName(QString::number(kTemplateId));
    hide();
}

CProgressDualDlg::~CProgressDualDlg() = default;

bool CProgressDualDlg::Create(QWidget* parent) {
    if (m_hasWindow) {
        return true;
    }
    if (parent != nullptr && parentWidget() != parent) {
        setParent(parent);
    }
    hide();
    const DialogUnits units(font());
    resize(units.Rect(0, 0, 165, 35).size());
    struct Row {
        int labelId;
        const char* text;
        int labelY;
        int barId;
        int barY;
    };
    // Each label is centred on its bar: a bar of height 14 at 3 and a label of height 8 leave 6
    // units, half of them above, so the label starts at 6. The second pair has the same spacing,
    // 21 and 24.
    const Row rows[2] = {{kLabel1, "Analysis", 6, kBar1, 3}, {kLabel2, "Task", 24, kBar2, 21}};
    for (int i = 0; i < 2; ++i) {
        auto* label = new QLabel(QString::fromLatin1(rows[i].text), this);
        label->setObjectName(QString::number(rows[i].labelId));
        label->setGeometry(units.Rect(3, rows[i].labelY, 62, 8));
        auto* bar = new QProgressBar(this);
        bar->setObjectName(QString::number(rows[i].barId));
        bar->setGeometry(units.Rect(68, rows[i].barY, 95, 14));
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        m_labels[i] = label;
        m_bars[i] = bar;
    }
    m_hasWindow = true;
    return true;
}

void CProgressDualDlg::SetBarColor(const QColor& color) {
    for (QProgressBar* bar : m_bars) {
        if (bar != nullptr) {
            QPalette palette = bar->palette();
            // Highlight is the palette role from which Qt styles commonly take the filled part of
            // a bar.
            palette.setColor(QPalette::Highlight, color);
            bar->setPalette(palette);
        }
    }
}

QProgressBar* CProgressDualDlg::Bar(int index) const {
    return index == 1 || index == 2 ? m_bars[index - 1] : nullptr;
}

QLabel* CProgressDualDlg::Label(int index) const {
    return index == 1 || index == 2 ? m_labels[index - 1] : nullptr;
}

void CProgressDualDlg::SetRange(int index, int minimum, int maximum) {
    if (QProgressBar* bar = Bar(index)) {
        bar->setRange(minimum, maximum);
    }
}

void CProgressDualDlg::SetStep(int index, int step) {
    if (index == 1 || index == 2) {
        // Steps are kept here and not in the widget, so they can be set before Create.
        m_steps[index - 1] = step;
    }
}

void CProgressDualDlg::SetPos(int index, int position) {
    if (QProgressBar* bar = Bar(index)) {
        // QProgressBar ignores a value outside its range, so the position is clamped first: 120 in
        // 0 to 100 shows as 100.
        bar->setValue(qBound(bar->minimum(), position, bar->maximum()));
    }
}

void CProgressDualDlg::StepIt(int index) {
    QProgressBar* bar = Bar(index);
    // This return also guards the array access below, as a bar exists only for index 1 or 2.
    if (bar == nullptr) {
        return;
    }
    int position = bar->value() + m_steps[index - 1];
    // The surplus is not carried over: with range 0 to 100 and step 10, 95 goes to 0, not 5, while
    // 90 reaches 100 and wraps on the next step.
    if (position > bar->maximum()) {
        position = bar->minimum();
    }
    bar->setValue(position);
}

int CProgressDualDlg::Pos(int index) const {
    const QProgressBar* bar = Bar(index);
    return bar != nullptr ? bar->value() : 0;
}

}  // namespace vexalo
