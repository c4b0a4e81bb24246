#pragma once

#include <QApplication>
#include <QString>
#include <memory>

#include "app/CVexaloCmdLine.h"

namespace vexalo {

class CSettingsStore;
class CVexaloDlg;

// The application object, one per process: the settings location (organisation "Nurvant",
// application "Vexalo"), the help location, the command line and the main window for the whole
// run.
class CVexaloApp : public QApplication {
    Q_OBJECT

public:
    CVexaloApp(int& argc, char** argv);
    ~CVexaloApp() override;

    // The start-up: settings location and help path, the main window, the command line, the
    // modal run of the main window; the main window is destroyed when the run ends. Returns the
    // process exit code.
    int InitInstance();

    // The application object of the process, or null when another one runs (tests).
    static CVexaloApp* Instance();

    // Filled once at start-up; the capture folder watcher reads it each time it starts.
    const CVexaloCmdLine& CommandLine() const { return m_cmdInfo; }
    // The folder of the help topics: "help" beside the program.
    const QString& HelpFilePath() const { return m_helpFilePath; }
    CVexaloDlg* MainDialog() const { return m_mainWnd.get(); }

private:
    // VEXALO_SCREENSHOT=file.png: once the window is up, save a picture of it there and close
    // the window the way the Exit button does (VEXALO_SCREENSHOT_TAB=id shows that tab first;
    // VEXALO_SCREENSHOT_IMAGE=file analyses that image file first, as Open does).
    void ArmScreenshot(const QString& path, int tabId, const QString& image);
    // Shows the tab (0: none), lets the window settle, saves the picture and closes.
    void TakeScreenshot(const QString& path, int tabId);

    CVexaloCmdLine m_cmdInfo;
    QString m_helpFilePath;
    std::unique_ptr<CSettingsStore> m_store;
    std::unique_ptr<CVexaloDlg> m_mainWnd;
};

}  // namespace vexalo
