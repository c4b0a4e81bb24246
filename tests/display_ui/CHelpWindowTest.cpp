// The help topics as the build copies them beside the program, the search for the help folder,
// and the help window's links and buttons.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <optional>
#include <vector>

#include "HelpFolderOverride.h"
#include "display/CHelpWindow.h"
#include "display/HelpLocation.h"

namespace vexalo {
namespace {

// The pages the build tree must hold. The first test wants each of them to resolve, and the link
// test wants at least as many .html files in the folder.
const char* const kTopics[] = {"default.html",  "capture.html",      "analysis.html",
                               "view.html",     "selection.html",    "autofocus.html",
                               "parfocal.html", "configuration.html"};

// A file that cannot be opened reads as an empty string. Callers need no separate error path,
// since a check that the text contains something then fails by itself.
QString ReadText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// True only when the whole text was accepted. Opening for writing empties an existing file, and
// the QFile destructor closes it on return, so the content is there for the code under test.
bool WriteText(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// The anchors of a page as the help window's browser reads them.
QStringList AnchorNames(const QString& html) {
    // Parsing with QTextDocument instead of searching the markup gives the names that survive Qt's
    // own HTML import, which are the ones a QTextBrowser can scroll to.
    QTextDocument document;
    document.setHtml(html);
    QStringList names;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // Names set on a run of text sit in the char format of its fragment, so each fragment of
        // the block has to be visited.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            names += it.fragment().charFormat().anchorNames();
        }
        // A block without text has no fragments, so its names can come only from the block's own
        // char format. A name collected twice does no harm, because the caller only asks whether
        // it is in the list.
        names += block.charFormat().anchorNames();
    }
    return names;
}

using test::HelpFolderOverride;

// --- The topics -------------------------------------------------------------------------------

TEST(HelpTopicsTest, AllEightTopicsAreFoundBesideTheProgramInTheBuildTree) {
    const QString folder = FindHelpFolder(QStringLiteral(VEXALO_PROGRAM_DIR));
    ASSERT_FALSE(folder.isEmpty());
    // Canonical paths are compared because the search may return the same folder spelled
    // differently, for example through a symbolic link or with ".." in it.
    EXPECT_EQ(QFileInfo(folder).canonicalFilePath(),
              QFileInfo(QStringLiteral(VEXALO_PROGRAM_DIR "/help")).canonicalFilePath());
    for (const char* topic : kTopics) {
        const QString path = HelpTopicPath(folder, QString::fromLatin1(topic));
        // A topic without a path ends the whole test, while the content checks below only record a
        // failure and let the loop reach the remaining topics.
        ASSERT_FALSE(path.isEmpty()) << topic;
        const QString text = ReadText(path);
        // A page with a title and a heading, readable as the browser reads it.
        EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("<title>[^<]+</title>"))))
            << topic;
        EXPECT_TRUE(text.contains(QStringLiteral("<h1>"))) << topic;
        EXPECT_FALSE(text.contains(QStringLiteral("<script"), Qt::CaseInsensitive)) << topic;
    }
}

TEST(HelpTopicsTest, EveryLinkBetweenTopicsLeadsToAnExistingPageAndAnchor) {
    const QString folder = FindHelpFolder(QStringLiteral(VEXALO_PROGRAM_DIR));
    ASSERT_FALSE(folder.isEmpty());
    // Captures what stands between the double quotes, so href="view.html#top" yields
    // view.html#top, which QUrl splits into the path view.html and the fragment top. An href in
    // single quotes does not match.
    const QRegularExpression href(QStringLiteral("href=\"([^\"]*)\""));
    int links = 0;
    // Lists the folder itself rather than kTopics, so a page added later has its links checked
    // too. Subfolders are not entered.
    const QStringList pages = QDir(folder).entryList({QStringLiteral("*.html")}, QDir::Files);
    ASSERT_GE(pages.size(), 8);
    for (const QString& page : pages) {
        const QString text = ReadText(QDir(folder).filePath(page));
        for (auto it = href.globalMatch(text); it.hasNext();) {
            const QUrl link(it.next().captured(1));
            ASSERT_TRUE(link.isValid()) << page.toStdString();
            // A scheme marks a link that leaves the help. Such links are not counted below, so web
            // links cannot make up for missing links between topics.
            if (!link.scheme().isEmpty()) {
                // Only web pages leave the help.
                EXPECT_TRUE(link.scheme() == "https" || link.scheme() == "http")
                    << page.toStdString() << " " << link.toString().toStdString();
                continue;
            }
            ++links;
            // A link such as #top has an empty path and points into the page that contains it, so
            // its anchor is looked up there.
            const QString target = link.path().isEmpty() ? page : link.path();
            // Resolved with the same function that finds topics, which takes plain file names
            // only. A link into a subfolder would therefore fail here even if its target existed.
            const QString targetPath = HelpTopicPath(folder, target);
            ASSERT_FALSE(targetPath.isEmpty())
                << page.toStdString() << " -> " << link.toString().toStdString();
            if (link.hasFragment()) {
                // The browser scrolls to an anchor it knows in the page.
                EXPECT_TRUE(AnchorNames(ReadText(targetPath)).contains(link.fragment()))
                    << page.toStdString() << " -> " << link.toString().toStdString();
            }
        }
    }
    // Each topic links to the others through the contents at least.
    EXPECT_GE(links, 8);
}

// --- Finding the help folder -----------------------------------------------------------------

struct FolderLayout {
    bool besideProgram;          // <program>/help/default.html
    bool installed;              // <program>/../share/vexalo/help/default.html
    // Makes bin/help exist with capture.html alone, to show that default.html decides whether a
    // folder counts, not the folder's presence.
    bool besideWithoutContents;  // <program>/help without default.html
};

// Each case builds its layout in a fresh temporary root, runs the search from bin and compares the
// folder found with the expected one. In the third case bin/help holds just capture.html, so the
// search passes over it and ends at share/vexalo/help. In the fourth the same bin/help is the sole
// candidate and the result is empty.
TEST(HelpLocationTest, TheFolderBesideTheProgramComesFirstThenTheInstalledOne) {
    struct Case {
        FolderLayout layout;
        const char* expected;  // relative to the root; empty: none
    };
    const Case cases[] = {
        {{true, true, false}, "bin/help"},
        {{false, true, false}, "share/vexalo/help"},
        {{false, true, true}, "share/vexalo/help"},
        {{false, false, true}, ""},
        {{false, false, false}, ""},
    };
    for (const Case& c : cases) {
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        QDir dir(root.path());
        ASSERT_TRUE(dir.mkpath(QStringLiteral("bin")));
        // Both flags need the folder and a page in it. The next block adds default.html for
        // besideProgram alone.
        if (c.layout.besideProgram || c.layout.besideWithoutContents) {
            ASSERT_TRUE(dir.mkpath(QStringLiteral("bin/help")));
            ASSERT_TRUE(WriteText(dir.filePath(QStringLiteral("bin/help/capture.html")), "x"));
        }
        if (c.layout.besideProgram) {
            ASSERT_TRUE(WriteText(dir.filePath(QStringLiteral("bin/help/default.html")), "x"));
        }
        if (c.layout.installed) {
            ASSERT_TRUE(dir.mkpath(QStringLiteral("share/vexalo/help")));
            ASSERT_TRUE(
                WriteText(dir.filePath(QStringLiteral("share/vexalo/help/default.html")), "x"));
        }
        const QString found = FindHelpFolder(dir.filePath(QStringLiteral("bin")));
        // The empty expectation is handled apart, because joining an empty name to the root would
        // give the root itself, which exists and has a canonical path.
        const QString expected =
            *c.expected == '\0'
                ? QString()
                : QFileInfo(dir.filePath(QString::fromLatin1(c.expected))).canonicalFilePath();
        EXPECT_EQ(found.isEmpty() ? QString() : QFileInfo(found).canonicalFilePath(), expected)
            << c.expected;
    }
}

TEST(HelpLocationTest, TheVariableReplacesTheSearch) {
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    {
        // The inner scope ends this override before the next one is made, so the two do not
        // overlap.
        HelpFolderOverride missing(empty.path());
        // The named folder has no default.html, and the result is empty: the variable is not a
        // first choice with the normal search behind it.
        EXPECT_TRUE(HelpFolder().isEmpty());
    }
    HelpFolderOverride built(QStringLiteral(VEXALO_PROGRAM_DIR "/help"));
    EXPECT_EQ(QFileInfo(HelpFolder()).canonicalFilePath(),
              QFileInfo(QStringLiteral(VEXALO_PROGRAM_DIR "/help")).canonicalFilePath());
}

TEST(HelpLocationTest, ATopicIsAPlainFileNameInsideTheFolder) {
    const QString folder = QStringLiteral(VEXALO_PROGRAM_DIR "/help");
    EXPECT_FALSE(HelpTopicPath(folder, QStringLiteral("view.html")).isEmpty());
    // The refused names cover an empty one, an absent page, steps upwards with either kind of
    // slash, an absolute path, the folder and its parent, and a page in a subfolder.
    for (const char* topic : {"", "missing.html", "../cmake_install.cmake", "/etc/hostname", ".",
                              "..", "sub/view.html", "..\\view.html"}) {
        EXPECT_TRUE(HelpTopicPath(folder, QString::fromLatin1(topic)).isEmpty()) << topic;
    }
    // Without a folder even a topic that was accepted above has no path.
    EXPECT_TRUE(HelpTopicPath(QString(), QStringLiteral("view.html")).isEmpty());
}

// --- The window -------------------------------------------------------------------------------

// Records the web pages the window hands to the desktop instead of opening a browser.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    std::vector<QUrl> urls;

public slots:
    // Has to be a slot, as QDesktopServices finds the handler by its name, "Open", through the
    // meta-object. That is also why the class has Q_OBJECT and the .moc file is included at the
    // end.
    void Open(const QUrl& url) { urls.push_back(url); }
};

class HelpWindowTest : public ::testing::Test {
protected:
    // Gives the file name without its folder, and an empty string while no page is shown.
    QString Shown() const { return QFileInfo(help.Source().toLocalFile()).fileName(); }
    // Looks the button up by its object name, so "back", "forward" and "contents" must match the
    // names the window gives its buttons.
    QPushButton* Button(const char* name) const {
        return help.findChild<QPushButton*>(QString::fromLatin1(name));
    }
    // A click on a link of the page, as the browser reports it.
    void FollowLink(const QString& href) { emit help.Browser()->anchorClicked(QUrl(href)); }

    // Declared before the window so that the override is in force when the window is constructed
    // and outlasts it on destruction.
    HelpFolderOverride m_folder{QStringLiteral(VEXALO_PROGRAM_DIR "/help")};
    CHelpWindow help;
};

// The visited topics run capture, view, back to capture, forward to view, contents, and back to
// view. The button states are checked at both ends of the history as well as in the middle.
TEST_F(HelpWindowTest, BackForwardAndContentsMoveThroughTheVisitedTopics) {
    ASSERT_TRUE(help.Show(QStringLiteral("capture.html")));
    EXPECT_TRUE(help.isVisible());
    EXPECT_EQ(Shown(), "capture.html");
    EXPECT_TRUE(help.windowTitle().startsWith("Vexalo Help - "));
    EXPECT_FALSE(Button("back")->isEnabled());
    EXPECT_FALSE(Button("forward")->isEnabled());

    FollowLink(QStringLiteral("view.html"));
    EXPECT_EQ(Shown(), "view.html");
    EXPECT_TRUE(Button("back")->isEnabled());

    Button("back")->click();
    EXPECT_EQ(Shown(), "capture.html");
    EXPECT_TRUE(Button("forward")->isEnabled());
    Button("forward")->click();
    EXPECT_EQ(Shown(), "view.html");
    EXPECT_FALSE(Button("forward")->isEnabled());

    // Contents is a new step in the history, not a reset, so going back from it returns to
    // view.html.
    Button("contents")->click();
    EXPECT_EQ(Shown(), "default.html");
    Button("back")->click();
    EXPECT_EQ(Shown(), "view.html");
}

TEST_F(HelpWindowTest, ALinkToAMissingPageStaysAndAWebLinkGoesToTheDesktop) {
    UrlRecorder recorder;
    // The handler takes over https links for the whole process until it is unset below. Other
    // schemes are not redirected, so the link followed here must stay https.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "Open");
    ASSERT_TRUE(help.Show(QStringLiteral("default.html")));

    FollowLink(QStringLiteral("missing.html"));
    EXPECT_EQ(Shown(), "default.html");
    FollowLink(QStringLiteral("https://example.org/focus"));
    EXPECT_EQ(Shown(), "default.html");
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    ASSERT_EQ(recorder.urls.size(), 1u);
    EXPECT_EQ(recorder.urls[0], QUrl(QStringLiteral("https://example.org/focus")));
    // Neither the missing page nor the web link became a step in the history.
    EXPECT_FALSE(Button("back")->isEnabled());
}

TEST_F(HelpWindowTest, AnUnknownTopicOrNoHelpFolderShowsNothing) {
    EXPECT_FALSE(help.Show(QStringLiteral("nothing.html")));
    EXPECT_FALSE(help.isVisible());
    EXPECT_TRUE(help.Source().isEmpty());

    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    // The window already exists and default.html is present in the fixture's folder, so this
    // refusal shows that Show looks the folder up when called and does not keep an earlier one.
    HelpFolderOverride missing(empty.path());
    EXPECT_FALSE(help.Show(QStringLiteral("default.html")));
    EXPECT_FALSE(help.isVisible());
}

// A help folder of crafted pages, with a secret file beside the folder that no link may open.
class CraftedHelpTest : public ::testing::Test {
protected:
    // Builds help/ with ordinary pages and three symbolic links, next to secret.html in the root.
    // A failed ASSERT here makes googletest skip the test body, so no test runs on a half-built
    // folder.
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        const QDir root(m_root.path());
        ASSERT_TRUE(root.mkpath(QStringLiteral("help/sub")));
        m_help = root.filePath(QStringLiteral("help"));
        m_secret = root.filePath(QStringLiteral("secret.html"));
        ASSERT_TRUE(WriteText(m_secret, "<html><title>secret</title><p>secret</p></html>"));
        ASSERT_TRUE(WriteText(m_help + "/default.html", "<html><title>Contents</title></html>"));
        ASSERT_TRUE(WriteText(m_help + "/other.html", "<html><title>Other</title></html>"));
        ASSERT_TRUE(WriteText(m_help + "/sub/deep.html", "<html><title>Deep</title></html>"));
        ASSERT_TRUE(WriteText(m_help + "/style.css", "p { color: red; }"));
        // The name lies inside the help folder but the target outside, so only resolving the link
        // tells it from an ordinary page.
        ASSERT_TRUE(QFile::link(m_secret, m_help + "/linked.html"));
        // A relative target is resolved from the folder of the link, so alias.html leads to
        // help/other.html and stays inside.
        ASSERT_TRUE(QFile::link(QStringLiteral("other.html"), m_help + "/alias.html"));
        // Links to a whole folder: up/secret.html contains no ".." and still arrives at the
        // secret.
        ASSERT_TRUE(QFile::link(m_root.path(), m_help + "/up"));
        // Set here and not in a member initializer, because the path is known only once the
        // temporary root exists. The window is already constructed by then.
        m_override.emplace(m_help);
    }

    QString Shown() const { return QFileInfo(m_window.Source().toLocalFile()).fileName(); }

    // Members are destroyed in reverse order, so the window goes first, then the override, and the
    // temporary folder is removed last.
    QTemporaryDir m_root;
    QString m_help;
    QString m_secret;
    std::optional<HelpFolderOverride> m_override;
    CHelpWindow m_window;
};

TEST_F(CraftedHelpTest, NoLinkOpensAPageOutsideTheHelpFolder) {
    ASSERT_TRUE(m_window.Show(QStringLiteral("default.html")));
    // Relative entries are resolved against default.html in help/. For example,
    // sub/../../secret.html goes into help/sub, back to help and then up to the root, where the
    // secret lies.
    const QString outside[] = {
        QStringLiteral("../secret.html"),
        QStringLiteral("sub/../../secret.html"),
        QUrl::fromLocalFile(m_secret).toString(),
        m_secret,  // an absolute path
        QStringLiteral("file://localhost") + m_secret,
        QStringLiteral("file://otherhost") + m_secret,
        QStringLiteral("linked.html"),  // a link to the secret
        QStringLiteral("up/secret.html"),
        QStringLiteral("ftp://example.org/secret.html"),
        QStringLiteral("data:text/html,secret"),
        QStringLiteral("sub"),
    };
    // A refused link leaves default.html as the current page, so every entry is resolved from the
    // same starting point.
    for (const QString& href : outside) {
        emit m_window.Browser()->anchorClicked(QUrl(href));
        EXPECT_EQ(Shown(), "default.html") << href.toStdString();
        // The file name alone would miss content that was loaded while the source stayed the same,
        // so the displayed text is checked too.
        EXPECT_FALSE(m_window.Browser()->toPlainText().contains("secret")) << href.toStdString();
    }
    // Pages inside the folder still open, through a link inside it too.
    emit m_window.Browser()->anchorClicked(QUrl(QStringLiteral("sub/deep.html")));
    EXPECT_EQ(Shown(), "deep.html");
    // The current page is now help/sub/deep.html, so this ".." leads to help/ and not out of it.
    emit m_window.Browser()->anchorClicked(QUrl(QStringLiteral("../alias.html")));
    // The source keeps the name of the link, not that of other.html, which it resolves to.
    EXPECT_EQ(Shown(), "alias.html");
}

// linked.html is a plain file name and passes as one, so the refusal must come from where it
// leads. alias.html, also a link, is accepted because its target is inside.
TEST_F(CraftedHelpTest, ATopicThatLinksOutsideIsNotShown) {
    EXPECT_FALSE(m_window.Show(QStringLiteral("linked.html")));
    EXPECT_TRUE(m_window.Source().isEmpty());
    EXPECT_TRUE(HelpTopicPath(m_help, QStringLiteral("linked.html")).isEmpty());
    EXPECT_FALSE(HelpTopicPath(m_help, QStringLiteral("alias.html")).isEmpty());
}

// Calls loadResource directly, the function QTextBrowser uses to fetch what a page refers to. An
// invalid QVariant means that nothing was loaded.
TEST_F(CraftedHelpTest, APageLoadsNoImageOrStyleFromOutside) {
    ASSERT_TRUE(m_window.Show(QStringLiteral("default.html")));
    QTextBrowser* browser = m_window.Browser();
    // Shows that a file inside does load, so the invalid results below are not simply a refusal of
    // everything.
    EXPECT_TRUE(
        browser->loadResource(QTextDocument::StyleSheetResource, QUrl(QStringLiteral("style.css")))
            .isValid());
    for (const QString& name : {QStringLiteral("../secret.html"), QStringLiteral("linked.html"),
                                QUrl::fromLocalFile(m_secret).toString(), m_secret}) {
        EXPECT_FALSE(browser->loadResource(QTextDocument::ImageResource, QUrl(name)).isValid())
            << name.toStdString();
        EXPECT_FALSE(browser->loadResource(QTextDocument::StyleSheetResource, QUrl(name)).isValid())
            << name.toStdString();
    }
}

TEST(HelpLocationTest, AFileInsideIsFoundByItsCanonicalPath) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QDir dir(root.path());
    ASSERT_TRUE(dir.mkpath(QStringLiteral("help")));
    ASSERT_TRUE(dir.mkpath(QStringLiteral("helpful")));
    ASSERT_TRUE(WriteText(dir.filePath(QStringLiteral("help/a.html")), "a"));
    ASSERT_TRUE(WriteText(dir.filePath(QStringLiteral("helpful/b.html")), "b"));
    // The help folder reached through a link of its own counts as the same folder.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("help")),
                            dir.filePath(QStringLiteral("shortcut"))));
    // This path is also the beginning of the path of helpful/b.html, so comparing the bare strings
    // would wrongly count that file as inside.
    const QString help = dir.filePath(QStringLiteral("help"));
    EXPECT_FALSE(HelpFileInside(dir.filePath(QStringLiteral("shortcut")),
                                QUrl::fromLocalFile(dir.filePath(QStringLiteral("help/a.html"))))
                     .isEmpty());
    // A folder whose name begins with the help folder's is outside it.
    EXPECT_TRUE(
        HelpFileInside(help, QUrl::fromLocalFile(dir.filePath(QStringLiteral("helpful/b.html"))))
            .isEmpty());
    EXPECT_TRUE(HelpFileInside(help, QUrl(QStringLiteral("a.html"))).isEmpty())
        << "a relative link is resolved against its page first";
    // The folder itself is not a file inside it.
    EXPECT_TRUE(HelpFileInside(help, QUrl::fromLocalFile(help)).isEmpty());
    // An empty folder contains nothing, even when the file exists.
    EXPECT_TRUE(HelpFileInside(QString(), QUrl::fromLocalFile(help + "/a.html")).isEmpty());
}

}  // namespace
}  // namespace vexalo

#include "CHelpWindowTest.moc"
