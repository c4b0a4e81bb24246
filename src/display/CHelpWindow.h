#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

class QPushButton;
class QTextBrowser;

namespace vexalo {

class CHelpBrowser;

// The help window: the program's help topics (HTML files in the help folder, see
// HelpLocation.h) in a browser with Back, Forward and Contents buttons.
//
// It is a top-level window of its own, made without a parent, so that it stays on the screen
// beside the main window and is not covered with it; its owner keeps the object and destroys it
// (closing the window only hides it). Links between topics open in the window; links to web
// pages (http, https, mailto) open in the user's web browser. Nothing outside the help folder
// opens: no link or topic that leads out of it (HelpFileInside), no image or style sheet from
// outside, no other scheme.
//
// Controls, by objectName: "browser" the page, "back", "forward", "contents" the buttons.
class CHelpWindow : public QWidget {
    Q_OBJECT

public:
    CHelpWindow();
    ~CHelpWindow() override;

    CHelpWindow(const CHelpWindow&) = delete;
    CHelpWindow& operator=(const CHelpWindow&) = delete;

    // Shows the window at the topic (a file name such as "capture.html") of the help folder,
    // or raises it there when it is already shown. When there is no help folder or no such
    // topic, nothing happens and the answer is false.
    bool Show(const QString& topic);

    // The buttons' actions.
    void Back();
    void Forward();
    void Contents();

    // The page shown (a local file URL; empty before the first Show).
    QUrl Source() const;
    QTextBrowser* Browser() const;

private:
    void OnAnchorClicked(const QUrl& link);
    void OnSourceChanged();
    // Opens a page of the help folder; false when the file is not there.
    bool OpenPage(const QUrl& page);

    CHelpBrowser* m_browser = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_forward = nullptr;
    QPushButton* m_contents = nullptr;
    QString m_folder;  // the help folder of the page shown
};

}  // namespace vexalo
