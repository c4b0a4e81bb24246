/*
 * Answers file and folder questions with Qt's dialogs, or hands them to a replacement chooser when
 * one is set. Paths enter and leave as byte strings in the local file name encoding and are
 * QStrings only in between. The type filter travels as a 1-based index, becomes Qt filter text for
 * the dialog and is turned back into an index afterwards.
 */
#include "platform/FileChooser.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>

#include "platform/FileDialogFilters.h"

namespace vexalo {

namespace {

QString FromLocalPath(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

std::string ToLocalPath(const QString& path) {
    return QFile::encodeName(QDir::toNativeSeparators(path)).toStdString();
}

// The platform's own dialogs, through Qt (native where the platform has them).
class CPlatformFileChooser : public IFileChooser {
public:
    std::optional<std::string> ChooseFolder(QWidget* owner, const std::string& start) override {
        const QString folder =
            QFileDialog::getExistingDirectory(owner, QString(), FromLocalPath(start));
        if (folder.isEmpty()) {
            return std::nullopt;
        }
        return ToLocalPath(folder);
    }

    std::optional<OpenFileAnswer> ChooseOpenFile(QWidget* owner,
                                                 const OpenFileRequest& request) override {
        const QStringList nameFilters = FileDialogNameFilters(request.filters);
        QString selected;
        // An index outside the list, such as 0, leaves selected empty, so no filter is requested.
        if (request.filterIndex >= 1 && request.filterIndex <= nameFilters.size()) {
            selected = nameFilters.at(request.filterIndex - 1);
        }
        const QString path = QFileDialog::getOpenFileName(
            owner, QString::fromStdString(request.title), FromLocalPath(request.initialFolder),
            nameFilters.join(QStringLiteral(";;")), &selected);
        if (path.isEmpty()) {
            return std::nullopt;
        }
        OpenFileAnswer answer;
        answer.path = ToLocalPath(path);
        // Qt has written the final filter into selected; if that text is not in the list, the
        // requested index comes back unchanged.
        answer.filterIndex = FileDialogFilterIndex(nameFilters, selected, request.filterIndex);
        return answer;
    }
};

// Borrowed, not owned: the object must outlive its use here or be reset to null first.
IFileChooser* g_chooser = nullptr;

}  // namespace

IFileChooser& FileChooser() {
    static CPlatformFileChooser platform;
    return g_chooser != nullptr ? *g_chooser : platform;
}

void SetFileChooser(IFileChooser* chooser) {
    g_chooser = chooser;
}

}  // namespace vexalo
