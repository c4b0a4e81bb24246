#include "display/CHelpBrowser.h"

#include "display/HelpLocation.h"

namespace vexalo {

CHelpBrowser::CHelpBrowser(QWidget* parent) : QTextBrowser(parent) {}

QVariant CHelpBrowser::loadResource(int type, const QUrl& name) {
    // A resource named relative to the page is looked up beside the page, as the base class does.
    const QUrl target = name.isRelative() ? source().resolved(name) : name;
    if (HelpFileInside(m_folder, target).isEmpty()) {
        return {};
    }
    return QTextBrowser::loadResource(type, target);
}

}  // namespace vexalo
