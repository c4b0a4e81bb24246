/*
 * Checks how file type filters become Qt name filters and how the chooser behind FileChooser()
 * works with Qt's modal file dialogs. The filter tests are plain string comparisons. The dialog
 * tests keep one order: a callback is armed with WhenTheDialogIsOpen, then the blocking choose
 * call opens the dialog, and the callback inspects and closes it from inside that call. What the
 * callback read is kept in locals of the test and compared once the call has returned.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>

#include "capture/CFolderDialog.h"
#include "platform/FileChooser.h"
#include "platform/FileDialogFilters.h"

namespace vexalo {
namespace {

TEST(FileDialogFiltersTest, ThePatternsOfEachEntryBecomeQtsPatternList) {
    const QStringList expected = {
        "FITS (*.fts *.fit *.fits)",
        "JPEG (*.jpg *.jpeg)",
        "TIF (*.tif *.tiff)",
        "RAW (*.nef *.nrw *.crw *.cr2 *.mrw *.raf *.erf *.3fr *.dcr *.kdc *.mos *.rw2 *.raw *.dng "
        "*.pef *.x3f *.arw *.sr2 *.mef *.orf)",
        "All Files (*.*)",
    };
    EXPECT_EQ(FileDialogNameFilters(CFolderDialog::SingleImageFilters()), expected);
    // A description without patterns of its own gets them; one without a name is only them.
    EXPECT_EQ(FileDialogNameFilters({{"Images", "*.png;*.gif"}, {"", "*.txt"}}),
              (QStringList{"Images (*.png *.gif)", "(*.txt)"}));
}

TEST(FileDialogFiltersTest, TheSelectedFilterIsFoundByItsPositionFromOne) {
    const QStringList filters = FileDialogNameFilters(CFolderDialog::SingleImageFilters());
    for (int i = 0; i < filters.size(); ++i) {
        // The fallback 9 lies outside the five filters, so a failed lookup cannot pass for a
        // match; the first filter must give 1 and the last 5.
        EXPECT_EQ(FileDialogFilterIndex(filters, filters.at(i), 9), i + 1) << i;
    }
    EXPECT_EQ(FileDialogFilterIndex(filters, QString(), 3), 3);
    // With semicolons between the patterns the text equals no entry of the list, so the fallback 2
    // comes back.
    EXPECT_EQ(FileDialogFilterIndex(filters, "FITS (*.fts; *.fit; *.fits)", 2), 2);
}

// Runs `act` on the file dialog once it is open (the static dialogs run their own loop).
void WhenTheDialogIsOpen(const std::function<void(QFileDialog&)>& act) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    // Both captures are copies, because the timer fires after this function has returned, when a
    // temporary std::function made for the call is gone.
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            return;
        }
        // Stopping first makes act run once. The timer is deleted later, not here, because this
        // code runs inside its own signal and its connection holds act.
        timer->stop();
        timer->deleteLater();
        act(*dialog);
    });
    timer->start();
}

class PlatformChooserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body.
        ASSERT_TRUE(folder.isValid());
        SetFileChooser(nullptr);
        for (const char* name : {"m42.fits", "IMG_0042.cr2"}) {
            QFile file(QDir(folder.path()).filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }

    QTemporaryDir folder;
};

TEST_F(PlatformChooserTest, TheOpenDialogShowsTheRequestAndAnswersFileAndType) {
    OpenFileRequest request;
    request.title = "Single Image File Open";
    request.initialFolder = folder.path().toStdString();
    request.filters = CFolderDialog::SingleImageFilters();
    request.filterIndex = 1;
    const QStringList nameFilters = FileDialogNameFilters(request.filters);

    QString title;
    QString directory;
    QString selectedBefore;
    // Must be armed before ChooseOpenFile, which blocks until the dialog closes. The captured
    // locals outlive that call, so holding them by reference works.
    WhenTheDialogIsOpen([&](QFileDialog& dialog) {
        title = dialog.windowTitle();
        directory = dialog.directory().absolutePath();
        selectedBefore = dialog.selectedNameFilter();
        // Position 3 is the RAW filter, which covers *.cr2; the FITS filter selected at the start
        // does not.
        dialog.selectNameFilter(nameFilters.at(3));
        dialog.selectFile(QDir(folder.path()).filePath("IMG_0042.cr2"));
        // accept is virtual, so the call through QDialog still runs the version of QFileDialog.
        static_cast<QDialog&>(dialog).accept();  // QFileDialog keeps its accept protected
    });
    const std::optional<OpenFileAnswer> answer = FileChooser().ChooseOpenFile(nullptr, request);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(title, "Single Image File Open");
    EXPECT_EQ(directory, QDir(folder.path()).absolutePath());
    EXPECT_EQ(selectedBefore, nameFilters.at(0));
    EXPECT_EQ(answer->path, QDir(folder.path()).filePath("IMG_0042.cr2").toStdString());
    // The answer counts from one: list position 3 is reported as 4.
    EXPECT_EQ(answer->filterIndex, 4);
}

TEST_F(PlatformChooserTest, CancellingTheOpenDialogAnswersNothing) {
    OpenFileRequest request;
    request.title = "Single Image File Open";
    request.initialFolder = folder.path().toStdString();
    request.filters = CFolderDialog::SingleImageFilters();
    request.filterIndex = 2;
    QString selectedBefore;
    WhenTheDialogIsOpen([&](QFileDialog& dialog) {
        selectedBefore = dialog.selectedNameFilter();
        dialog.reject();
    });
    EXPECT_FALSE(FileChooser().ChooseOpenFile(nullptr, request).has_value());
    // Request index 2 means the second filter, list position 1.
    EXPECT_EQ(selectedBefore, "JPEG (*.jpg *.jpeg)");
}

TEST_F(PlatformChooserTest, TheFolderBrowserStartsAtTheFolderAndAnswersTheChoice) {
    QDir(folder.path()).mkdir("night");
    const QString night = QDir(folder.path()).filePath("night");
    QString directory;
    WhenTheDialogIsOpen([&](QFileDialog& dialog) {
        directory = dialog.directory().absolutePath();
        dialog.setDirectory(night);              // the user goes into the folder and chooses it
        static_cast<QDialog&>(dialog).accept();  // QFileDialog keeps its accept protected
    });
    const std::optional<std::string> chosen =
        FileChooser().ChooseFolder(nullptr, folder.path().toStdString());
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(directory, QDir(folder.path()).absolutePath());
    EXPECT_EQ(*chosen, night.toStdString());

    // The first timer has stopped itself, so the second dialog needs a callback of its own.
    WhenTheDialogIsOpen([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_FALSE(FileChooser().ChooseFolder(nullptr, night.toStdString()).has_value());
}

}  // namespace
}  // namespace vexalo
