#pragma once

#include <QDialog>

namespace vexalo {

// The About box (caption "About Vexalo..."): the program icon, the line "Vexalo 4.3.0.52", a
// read-only text with the legal notices and the acknowledgements of the libraries the program
// uses (string 203), the voice in use, and OK. Modal.
class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int kTemplateId = 100;

    // voice: the text-to-speech engine in words ("none" when the program is silent).
    explicit CAboutDlg(const QString& voice = QStringLiteral("none"), QWidget* parent = nullptr);

    // The line that names the voice.
    static QString VoiceLine(const QString& voice);

    // The legal notices followed by string 203, as the text box shows them.
    static QString NoticeText();
};

}  // namespace vexalo
