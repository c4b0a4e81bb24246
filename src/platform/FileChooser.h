#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace vexalo {

// One entry of a file dialog's type list: the description shown and its patterns
// ("*.fts; *.fit; *.fits").
struct FileTypeFilter {
    std::string description;
    std::string patterns;
};

struct OpenFileRequest {
    std::string title;
    std::string initialFolder;  // empty: the platform's choice
    std::vector<FileTypeFilter> filters;
    int filterIndex = 1;  // 1-based
};

struct OpenFileAnswer {
    std::string path;
    int filterIndex = 1;  // the filter the dialog ended with, 1-based
};

// The platform's file-open dialog and folder browser. Tests replace the chooser and answer
// without showing anything.
class IFileChooser {
public:
    virtual ~IFileChooser() = default;
    // The chosen folder, or nothing when the user cancelled.
    virtual std::optional<std::string> ChooseFolder(QWidget* owner, const std::string& start) = 0;
    // The chosen file and filter, or nothing when the user cancelled.
    virtual std::optional<OpenFileAnswer> ChooseOpenFile(QWidget* owner,
                                                         const OpenFileRequest& request) = 0;
};

// The chooser in use: the platform's dialogs unless one was set. Setting null restores them.
IFileChooser& FileChooser();
void SetFileChooser(IFileChooser* chooser);

}  // namespace vexalo
