#include "platform/UrlOpener.h"

#include <QDesktopServices>
#include <QUrl>
#include <utility>

namespace vexalo {

namespace {

std::function<void(const QString&)>& Opener() {
    static std::function<void(const QString&)> opener;
    return opener;
}

}  // namespace

void OpenExternalUrl(const QString& url) {
    if (Opener()) {
        Opener()(url);
        return;
    }
    // The result is not used: a desktop without a browser simply shows nothing.
    QDesktopServices::openUrl(QUrl(url));
}

void SetUrlOpener(std::function<void(const QString&)> opener) {
    Opener() = std::move(opener);
}

}  // namespace vexalo
