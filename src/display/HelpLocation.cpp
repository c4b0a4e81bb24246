/*
 * Finds the help folder and decides which files in it may open. A folder counts only once the
 * contents page is found in it, whether it came from the environment variable or from the search
 * beside the program. Topic names and URLs meet in one containment test on canonical paths, so
 * links and ".." are resolved before anything is compared. An empty string is the refusal
 * throughout.
 */
#include "display/HelpLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace vexalo {

namespace {

// The help folder of an installed program, relative to the install prefix (or absolute), as
// the build configured it.
#ifndef VEXALO_HELP_DATADIR
#define VEXALO_HELP_DATADIR "share/vexalo/help"
#endif

bool HoldsContents(const QString& folder) {
    return !folder.isEmpty() &&
           QFileInfo(QDir(folder).filePath(QString::fromLatin1(kHelpContentsTopic))).isFile();
}

}  // namespace

QString FindHelpFolder(const QString& programDir) {
    if (programDir.isEmpty()) {
        return {};
    }
    const QDir program(programDir);
    const QString installed = QString::fromUtf8(VEXALO_HELP_DATADIR);
    const QString candidates[] = {
        program.filePath(QStringLiteral("help")),
        QDir::isAbsolutePath(installed) ? installed
                                        : program.filePath(QStringLiteral("../") + installed),
    };
    for (const QString& candidate : candidates) {
        if (HoldsContents(candidate)) {
            // With programDir "/opt/app/bin" and the default data folder, the second candidate
            // "/opt/app/bin/../share/vexalo/help" comes back as "/opt/app/share/vexalo/help".
            return QDir::cleanPath(QDir(candidate).absolutePath());
        }
    }
    return {};
}

QString HelpFolder() {
    if (qEnvironmentVariableIsSet(kHelpFolderVariable) &&
        !qEnvironmentVariableIsEmpty(kHelpFolderVariable)) {
        const QString folder = qEnvironmentVariable(kHelpFolderVariable);
        return HoldsContents(folder) ? QDir::cleanPath(QDir(folder).absolutePath()) : QString();
    }
    if (QCoreApplication::instance() == nullptr) {
        return {};
    }
    return FindHelpFolder(QCoreApplication::applicationDirPath());
}

QString HelpTopicPath(const QString& folder, const QString& topic) {
    // Only a plain file name: nothing outside the help folder can be opened through a topic.
    if (folder.isEmpty() || topic.isEmpty() || topic.contains(QLatin1Char('/')) ||
        topic.contains(QLatin1Char('\\')) || topic == QStringLiteral(".") ||
        topic == QStringLiteral("..")) {
        return {};
    }
    const QString path = QDir(folder).filePath(topic);
    return HelpFileInside(folder, QUrl::fromLocalFile(path)).isEmpty() ? QString() : path;
}

QString HelpFileInside(const QString& folder, const QUrl& target) {
    if (folder.isEmpty() || !target.isValid() || !target.host().isEmpty()) {
        return {};
    }
    const QString scheme = target.scheme().toLower();
    if (!scheme.isEmpty() && scheme != QStringLiteral("file")) {
        return {};
    }
    // toLocalFile() gives an empty string for a URL without the file scheme, so a bare path has to
    // be read with path().
    const QString path = scheme.isEmpty() ? target.path() : target.toLocalFile();
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) {
        return {};
    }
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QFileInfo file(QFileInfo(path).canonicalFilePath());
    if (root.isEmpty() || !file.exists() || !file.isFile()) {
        return {};
    }
    const QString canonical = file.filePath();
    // The added slash keeps a sibling out: with root "/opt/help", "/opt/help2/a.html" shares the
    // bare prefix but fails here.
    return canonical.startsWith(root + QLatin1Char('/')) ? canonical : QString();
}

}  // namespace vexalo
