#pragma once

#include <QString>

class QWidget;

namespace vexalo {

// Shows the program's message boxes. The program's own presenter uses QMessageBox; tests put a
// recording presenter in its place.
class IMessagePresenter {
public:
    virtual ~IMessagePresenter() = default;
    // A modal box with the caption, the text and the style (an icon kBoxIcon... combined with
    // the buttons kBoxOk ...); returns the answer (kAnswerOk ...).
    virtual int Show(QWidget* owner, const QString& caption, const QString& text, int style) = 0;
};

// Replaces the presenter; null puts the program's own back. The presenter is not owned and
// must stay alive while it is set.
void SetMessagePresenter(IMessagePresenter* presenter);
IMessagePresenter& MessagePresenter();

// A box through the current presenter.
int ShowMessageBox(QWidget* owner, const QString& caption, const QString& text, int style);
// The box of a string-table text, with the caption "Vexalo 4.3" unless another is given.
int ShowStringMessageBox(QWidget* owner, int stringId, int style,
                         const QString& caption = QString());

}  // namespace vexalo
