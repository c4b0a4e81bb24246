#pragma once

#include <QString>
#include <functional>

namespace vexalo {

// Opens a web address in the user's browser. Tests put a recorder in its place, so that no
// browser is started; an empty function puts the desktop's back.
void OpenExternalUrl(const QString& url);
void SetUrlOpener(std::function<void(const QString&)> opener);

}  // namespace vexalo
