#pragma once

#include <QString>
#include <QUrl>

namespace vexalo {

// Where the program's help topics are: a folder of HTML files, one per topic, with the
// contents page "default.html".
//
// The folder is looked for, in this order, beside the program:
//   1. <program dir>/help                     (the build tree: the build copies help/ there)
//   2. <program dir>/../share/vexalo/help     (installed; the data folder of the install)
// A folder counts only when it holds default.html.
//
// The environment variable VEXALO_HELP_DIR, when set and not empty, replaces the search: the
// help is then that folder or nothing (tests point it at a folder of their own).

inline constexpr const char* kHelpFolderVariable = "VEXALO_HELP_DIR";
inline constexpr const char* kHelpContentsTopic = "default.html";

// The help folder for a program in programDir, by the search above (the variable is not
// read); empty when neither folder holds default.html.
QString FindHelpFolder(const QString& programDir);

// The help folder of this program: the folder named by VEXALO_HELP_DIR when that is set,
// otherwise FindHelpFolder of the running program's folder. Empty when there is none.
QString HelpFolder();

// The file of a topic in a help folder: topic is a file name such as "capture.html" (no
// folders, no fragment). Empty when the folder is empty, the name is not a plain file name, no
// such file exists, or the file is a link to one outside the folder (HelpFileInside).
QString HelpTopicPath(const QString& folder, const QString& topic);

// The local file a URL names (an absolute file: URL or path, without its fragment), when that
// file exists and lies inside the help folder: the canonical path of the file, every symbolic
// link followed, is below the canonical path of the folder. Empty for anything else: a file
// outside the folder (through "..", an absolute path or a link), a missing file, a folder,
// another host or another scheme. Relative links are resolved against their page first.
QString HelpFileInside(const QString& folder, const QUrl& target);

}  // namespace vexalo
