#include "app/CVexaloApp.h"

#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/ui/CAnalysisPassRunner.h"
#include "app/CVexaloDlg.h"
#include "capture/CFolderDialog.h"
#include "platform/MessageBoxes.h"
#include "settings/CSettingsStore.h"

namespace vexalo {

namespace {

// How long the window stays up before the picture is taken, so the posted start-up messages
// have run and everything is painted.
constexpr int kScreenshotSettleMs = 1500;
constexpr int kScreenshotPollMs = 100;

}  // namespace

CVexaloApp::CVexaloApp(int& argc, char** argv) : QApplication(argc, argv) {}

CVexaloApp::~CVexaloApp() = default;

CVexaloApp* CVexaloApp::Instance() {
    return qobject_cast<CVexaloApp*>(QCoreApplication::instance());
}

int CVexaloApp::InitInstance() {
    // The per-user settings location: Nurvant / Vexalo.
    setOrganizationName(QStringLiteral("Nurvant"));
    setApplicationName(QStringLiteral("Vexalo"));
    m_helpFilePath = QDir(applicationDirPath()).filePath(QStringLiteral("help"));
    m_store = std::make_unique<CSettingsStore>();

    // The main window object exists before the command line is parsed, and its window is made
    // after, so the first start of the capture watcher already sees the options.
    m_mainWnd = std::make_unique<CVexaloDlg>(*m_store, m_cmdInfo);
    std::vector<std::string> arguments;
    const QStringList all = QCoreApplication::arguments();
    for (qsizetype i = 1; i < all.size(); ++i) {
        arguments.push_back(all[i].toStdString());
    }
    m_cmdInfo.ParseCommandLine(arguments);

    const QString screenshot = qEnvironmentVariable("VEXALO_SCREENSHOT");
    if (!screenshot.isEmpty()) {
        ArmScreenshot(screenshot, qEnvironmentVariableIntValue("VEXALO_SCREENSHOT_TAB"),
                      qEnvironmentVariable("VEXALO_SCREENSHOT_IMAGE"));
    }

    // A settings file with damaged content is kept as it is on disk until the first save; the
    // user hears of it once, when the window is up.
    const std::string notice = m_store->TakeNotice();
    if (!notice.empty()) {
        QTimer::singleShot(0, m_mainWnd.get(), [this, notice] {
            ShowMessageBox(m_mainWnd.get(), QStringLiteral("Vexalo 4.3"),
                           QString::fromStdString(notice), kBoxIconExclamation | kBoxOk);
        });
    }
    m_mainWnd->DoModal();
    m_mainWnd.reset();
    m_store.reset();
    return 0;
}

void CVexaloApp::ArmScreenshot(const QString& path, int tabId, const QString& image) {
    auto* poll = new QTimer(this);
    poll->setInterval(kScreenshotPollMs);
    connect(poll, &QTimer::timeout, this, [this, poll, path, tabId, image] {
        CVexaloDlg* window = m_mainWnd.get();
        if (window == nullptr || !window->isVisible() || window->windowHandle() == nullptr ||
            !window->windowHandle()->isExposed()) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        if (image.isEmpty()) {
            TakeScreenshot(path, tabId);
            return;
        }
        // The image is analysed as the Open button would have it analysed; the picture shows
        // the window once the pass has ended.
        connect(
            &window->AnalysisRunner(), &CAnalysisPassRunner::passEnded, this,
            [this, path, tabId] { TakeScreenshot(path, tabId); }, Qt::SingleShotConnection);
        window->FolderPanel().m_singleImage = image.toStdString();
        window->SendMessage(UM_ANALYSE_SINGLE_IMAGE);
    });
    poll->start();
}

void CVexaloApp::TakeScreenshot(const QString& path, int tabId) {
    if (CVexaloDlg* window = m_mainWnd.get(); window != nullptr && tabId != 0) {
        window->SendCommand(tabId);
    }
    {
        QTimer::singleShot(kScreenshotSettleMs, this, [this, path] {
            CVexaloDlg* shown = m_mainWnd.get();
            if (shown == nullptr) {
                return;
            }
            QPixmap picture;
            if (QScreen* screen = shown->screen()) {
                picture = screen->grabWindow(shown->winId());
            }
            if (picture.isNull()) {
                picture = shown->grab();
            }
            if (picture.save(path, "PNG")) {
                std::fprintf(stderr, "Saved a picture of the window to %s\n", qPrintable(path));
            } else {
                std::fprintf(stderr, "Could not save a picture of the window to %s\n",
                             qPrintable(path));
            }
            shown->PostCommand(ids::kExit);
        });
    }
}

}  // namespace vexalo
