/*
 * Shows message boxes through a replaceable presenter, with a QMessageBox as the default. The
 * string variant loads its text and settles the caption, then passes through ShowMessageBox like a
 * direct call, so a replacement presenter sees both kinds.
 */
#include "platform/MessageBoxes.h"

#include <QMessageBox>

#include "platform/VexaloMessages.h"
#include "resources/StringTable.h"

namespace vexalo {

namespace {

// The program's presenter: a QMessageBox with the icon and the buttons of the style.
class CQtMessagePresenter : public IMessagePresenter {
public:
    int Show(QWidget* owner, const QString& caption, const QString& text, int style) override {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // The style packs two fields: bits 4 to 7 choose the icon and bits 0 to 3 the buttons. An
        // unknown icon value shows none, and any button value but kBoxOkCancel leaves OK alone.
        switch (style & 0xF0) {
            case kBoxIconStop:
                icon = QMessageBox::Critical;
                break;
            case kBoxIconQuestion:
                icon = QMessageBox::Question;
                break;
            case kBoxIconExclamation:
                icon = QMessageBox::Warning;
                break;
            case kBoxIconInformation:
                icon = QMessageBox::Information;
                break;
            default:
                break;
        }
        QString shown = text;
        shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        QMessageBox box(icon, caption, shown, QMessageBox::Ok, owner);
        if ((style & 0x0F) == kBoxOkCancel) {
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        }
        // Everything except Cancel counts as OK, so closing a box that has only an OK button also
        // answers kAnswerOk.
        return box.exec() == QMessageBox::Cancel ? kAnswerCancel : kAnswerOk;
    }
};

// Returns a reference to the pointer, so the setter assigns through it. The presenter is not owned
// and must stay alive while it is set.
IMessagePresenter*& CurrentPresenter() {
    static IMessagePresenter* presenter = nullptr;
    return presenter;
}

}  // namespace

void SetMessagePresenter(IMessagePresenter* presenter) {
    CurrentPresenter() = presenter;
}

IMessagePresenter& MessagePresenter() {
    static CQtMessagePresenter programPresenter;
    IMessagePresenter* presenter = CurrentPresenter();
    return presenter != nullptr ? *presenter : programPresenter;
}

int ShowMessageBox(QWidget* owner, const QString& caption, const QString& text, int style) {
    return MessagePresenter().Show(owner, caption, text, style);
}

int ShowStringMessageBox(QWidget* owner, int stringId, int style, const QString& caption) {
    // An empty caption means the program's default one.
    return ShowMessageBox(owner,
                          caption.isEmpty() ? QString::fromUtf8(kMessageBoxCaption) : caption,
                          LoadVexaloString(stringId), style);
}

}  // namespace vexalo
