/*
 * Swaps an environment variable for one scope: the constructor saves the old value before
 * overwriting it and the destructor undoes the change, so nested overrides must end in reverse
 * order.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>

#include "display/HelpLocation.h"

namespace vexalo::test {

// Sets VEXALO_HELP_DIR for the life of the object and puts back what was there.
class HelpFolderOverride {
public:
    explicit HelpFolderOverride(const QString& folder)
        : m_previous(qEnvironmentVariableIsSet(kHelpFolderVariable)
                         ? std::optional<QByteArray>(qgetenv(kHelpFolderVariable))
                         : std::nullopt) {
        qputenv(kHelpFolderVariable, folder.toLocal8Bit());
    }
    ~HelpFolderOverride() {
        if (m_previous) {
            qputenv(kHelpFolderVariable, *m_previous);
        } else {
            qunsetenv(kHelpFolderVariable);
        }
    }
    HelpFolderOverride(const HelpFolderOverride&) = delete;
    HelpFolderOverride& operator=(const HelpFolderOverride&) = delete;

private:
    // No value means the variable was not set at all, which is kept apart from set but empty, so
    // the destructor unsets it.
    std::optional<QByteArray> m_previous;
};

}  // namespace vexalo::test
