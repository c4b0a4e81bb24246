#include "display/CHelpWindow.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "display/CHelpBrowser.h"
#include "display/HelpLocation.h"

namespace vexalo {

namespace {

constexpr int kInitialWidth = 680;
constexpr int kInitialHeight = 600;

QString WindowTitle(const QString& documentTitle) {
    const QString title = QStringLiteral("Vexalo Help");
    return documentTitle.isEmpty() ? title : title + QStringLiteral(" - ") + documentTitle;
}

// A relative link such as "view.html" has an empty scheme, so the answer is false and the link is
// treated as a topic.
bool IsWebLink(const QUrl& link) {
    const QString scheme = link.scheme().toLower();
    return scheme == QStringLiteral("http") || scheme == QStringLiteral("https") ||
           scheme == QStringLiteral("mailto");
}

}  // namespace

CHelpWindow::CHelpWindow() : QWidget(nullptr) {
    setObjectName(QStringLiteral("help"));
    setWindowTitle(WindowTitle(QString()));

    m_back = new QPushButton(QStringLiteral("Back"), this);
    m_back->setObjectName(QStringLiteral("back"));
    m_forward = new QPushButton(QStringLiteral("Forward"), this);
    m_forward->setObjectName(QStringLiteral("forward"));
    m_contents = new QPushButton(QStringLiteral("Contents"), this);
    m_contents->setObjectName(QStringLiteral("contents"));
    m_back->setEnabled(false);
    m_forward->setEnabled(false);

    m_browser = new CHelpBrowser(this);
    m_browser->setObjectName(QStringLiteral("browser"));
    // Every link is followed here: pages of the help folder in the window, web pages in the
    // browser of the desktop, anything else not at all.
    m_browser->setOpenLinks(false);
    m_browser->setOpenExternalLinks(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_back);
    buttons->addWidget(m_forward);
    buttons->addWidget(m_contents);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(m_browser, 1);

    connect(m_back, &QPushButton::clicked, this, &CHelpWindow::Back);
    connect(m_forward, &QPushButton::clicked, this, &CHelpWindow::Forward);
    connect(m_contents, &QPushButton::clicked, this, &CHelpWindow::Contents);
    connect(m_browser, &QTextBrowser::backwardAvailable, m_back, &QPushButton::setEnabled);
    connect(m_browser, &QTextBrowser::forwardAvailable, m_forward, &QPushButton::setEnabled);
    connect(m_browser, &QTextBrowser::anchorClicked, this, &CHelpWindow::OnAnchorClicked);
    connect(m_browser, &QTextBrowser::sourceChanged, this, &CHelpWindow::OnSourceChanged);

    resize(kInitialWidth, kInitialHeight);
}

CHelpWindow::~CHelpWindow() = default;

bool CHelpWindow::Show(const QString& topic) {
    const QString folder = HelpFolder();
    const QString path = HelpTopicPath(folder, topic);
    if (path.isEmpty()) {
        return false;
    }
    m_folder = folder;
    m_browser->SetFolder(folder);
    OpenPage(QUrl::fromLocalFile(path));
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
    return true;
}

void CHelpWindow::Back() {
    m_browser->backward();
}

void CHelpWindow::Forward() {
    m_browser->forward();
}

void CHelpWindow::Contents() {
    const QString path = HelpTopicPath(m_folder, QString::fromLatin1(kHelpContentsTopic));
    if (!path.isEmpty()) {
        OpenPage(QUrl::fromLocalFile(path));
    }
}

QTextBrowser* CHelpWindow::Browser() const {
    return m_browser;
}

QUrl CHelpWindow::Source() const {
    return m_browser->source();
}

bool CHelpWindow::OpenPage(const QUrl& page) {
    // Only a page inside the help folder: a link out of it ("..", an absolute path, file:, a
    // symbolic link to elsewhere) is refused like a missing page.
    if (!page.isLocalFile() || HelpFileInside(m_folder, page).isEmpty()) {
        return false;
    }
    m_browser->setSource(page);
    return true;
}

void CHelpWindow::OnAnchorClicked(const QUrl& link) {
    if (IsWebLink(link)) {
        QDesktopServices::openUrl(link);
        return;
    }
    // A link between topics is relative to the page shown; one to a missing page or to anything
    // outside the help folder does nothing.
    OpenPage(m_browser->source().resolved(link));
}

// Back and Forward change the source too, so the title follows the history as well. A page without
// a title gives the bare window title.
void CHelpWindow::OnSourceChanged() {
    setWindowTitle(WindowTitle(m_browser->documentTitle()));
}

}  // namespace vexalo
