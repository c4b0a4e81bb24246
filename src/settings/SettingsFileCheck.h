#pragma once

#include <QByteArray>
#include <QString>
#include <string>
#include <vector>

namespace vexalo {

// What a look at a settings file in INI format found: whether every section of it can be read
// as it is written, and if not, which sections cannot and the file made of the sections that can.
struct SettingsFileCheck {
    // Some content of the file cannot be read: a section with a line that is not "key=value", a
    // comment or blank; a malformed section header (it belongs to the section before it); text
    // that is not UTF-8 or holds control characters; an unbalanced quote or a continued line
    // that would swallow the lines after it; or keys that QSettings reads differently from the
    // lines (a format error, a missing or merged key), section by section or for the whole file.
    bool damaged = false;
    // The names of the sections that cannot be read (as the user knows them, "%20" and our own
    // escapes decoded), in file order; a damaged part before the first section is "General".
    std::vector<std::string> unreadableSections;
    // The sections that can be read, each exactly as it stands in the file, in file order, one
    // blank line between them, as QSettings writes them. Only meaningful when damaged.
    QByteArray readableContent;
};

// Checks the content of a settings file. scratchFolder is an existing folder where each section
// is written alone to be read back with QSettings.
SettingsFileCheck CheckSettingsFile(const QByteArray& content, const QString& scratchFolder);

}  // namespace vexalo
