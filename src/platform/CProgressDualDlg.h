#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;

namespace vexalo {

// The progress panel: two labelled progress bars that cover the main window's results box
// while a capture-mode detection or an analysis pass runs. Bar 1 ("Analysis") shows the overall
// progress, bar 2 ("Task") the progress within a step. The main window creates it
// (CreateProgressPanel) and deletes it at the end (UM_DESTROY_PROGRESS); the drivers use the
// bars through the operations below, which work like the standard progress-bar messages.
class CProgressDualDlg : public QWidget {
    Q_OBJECT

public:
    static constexpr int kTemplateId = 1070;
    static constexpr int kBar1 = 1000;
    static constexpr int kBar2 = 1001;
    static constexpr int kLabel1 = 1002;
    static constexpr int kLabel2 = 1003;

    explicit CProgressDualDlg(QWidget* parent = nullptr);
    ~CProgressDualDlg() override;

    // Builds the controls as a hidden child of parent (template 1070: 165 x 35 dialog units).
    // False when that failed; the panel then stays without a window.
    bool Create(QWidget* parent);
    bool HasWindow() const { return m_hasWindow; }

    // Both bars in this colour.
    void SetBarColor(const QColor& color);

    QProgressBar* Bar(int index) const;  // 1 or 2
    QLabel* Label(int index) const;      // 1 or 2

    // The standard operations of a progress bar (index 1 or 2). The default range is 0..100,
    // the default step 10; a step past the maximum starts again at the minimum.
    void SetRange(int index, int minimum, int maximum);
    void SetStep(int index, int step);
    void SetPos(int index, int position);
    void StepIt(int index);
    int Pos(int index) const;

private:
    bool m_hasWindow = false;
    QProgressBar* m_bars[2] = {nullptr, nullptr};
    QLabel* m_labels[2] = {nullptr, nullptr};
    int m_steps[2] = {10, 10};
};

}  // namespace vexalo
