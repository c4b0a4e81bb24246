#pragma once

#include <QString>
#include <QTextBrowser>

namespace vexalo {

// The page view of the help window: a text browser that loads the page, its images and its
// style sheets only from inside the help folder (HelpFileInside). Anything a page names outside
// the folder, by "..", an absolute path, a file: URL or a symbolic link, stays empty.
class CHelpBrowser : public QTextBrowser {
    Q_OBJECT

public:
    explicit CHelpBrowser(QWidget* parent = nullptr);

    // The folder the pages and their resources must lie in; none before the first is set.
    void SetFolder(const QString& folder) { m_folder = folder; }
    const QString& Folder() const { return m_folder; }

    QVariant loadResource(int type, const QUrl& name) override;

private:
    QString m_folder;
};

}  // namespace vexalo
