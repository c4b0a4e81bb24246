/*
 * Lays out the About box in its constructor and composes its texts in two static functions that
 * need no dialog. The voice is passed in as words, so an open box keeps the name it was given. The
 * widgets are children of the dialog and are destroyed with it.
 */
#include "app/CAboutDlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "resources/StringTable.h"
#include "resources/VexaloImages.h"

namespace vexalo {

CAboutDlg::CAboutDlg(const QString& voice, QWidget* parent) : QDialog(parent) {
    setObjectName(QString::number(kTemplateId));
    setWindowTitle(QStringLiteral("About Vexalo..."));
    setWindowIcon(ProgramIcon());

    auto* icon = new QLabel(this);
    icon->setPixmap(ProgramIconPixmap(32));
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    auto* version = new QLabel(QString::fromUtf8(kProgramTitle), this);
    auto* voiceLine = new QLabel(VoiceLine(voice), this);
    voiceLine->setObjectName(QStringLiteral("voice"));
    voiceLine->setWordWrap(true);
    auto* notices = new QPlainTextEdit(this);
    notices->setReadOnly(true);
    notices->setPlainText(NoticeText());
    notices->setMinimumSize(420, 260);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addWidget(version, 1);
    auto* layout = new QVBoxLayout(this);
    // The outer layout takes ownership of the row here.
    layout->addLayout(top);
    layout->addWidget(voiceLine);
    // Of the four entries in this column only the notices have a stretch factor, so they take the
    // extra height when the box grows.
    layout->addWidget(notices, 1);
    layout->addWidget(buttons);
}

QString CAboutDlg::VoiceLine(const QString& voice) {
    return QStringLiteral("Voice feedback speaks through: ") + voice;
}

QString CAboutDlg::NoticeText() {
    QString text = QStringLiteral(
        "Vexalo focus analysis for astronomical imaging, version 4.3.0.52.\r\n"
        "Copyright (C) Nurvant. All rights reserved.\r\n\r\n");
    text += LoadVexaloString(strings::kAcknowledgements);
    // Runs after the append, so the CR LF pairs of the literal and of string 203 both become LF.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

}  // namespace vexalo
