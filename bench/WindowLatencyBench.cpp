// Capture-to-advice latency of the program's window: a finished image in a watched folder, to
// its report in the results box. Runs the real main window on Qt's offscreen platform with a
// settings store in a temporary folder.
//
//   vexalo_window_latency_bench IMAGE ROUNDS
//
// Each round starts a fresh window watching a fresh folder (so each round's pass does the same
// work, the first-pass mask alignment included), lets the capture-mode detection see four small
// files, then writes IMAGE as the next file of the sequence. In this capture style a file is
// known to be complete when the next file appears: the clock starts when that next file is
// created and stops when the pass that analysed IMAGE has ended (its report is in the results
// box). The minimum wait is not in the figure: the clock starts only once the window is idle.
// Prints one latency per round in milliseconds.
#include <unistd.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QPlainTextEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include "analysis/ui/CAnalysisPassRunner.h"
#include "app/CVexaloCmdLine.h"
#include "app/CVexaloDlg.h"
#include "capture/CCaptureController.h"
#include "capture/CCaptureWatcher.h"
#include "settings/CSettingsStore.h"
#include "settings/VexaloSettings.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

bool WaitUntil(const std::function<bool()>& condition, int limitMs = 120000) {
    QDeadlineTimer deadline(limitMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QTest::qWait(1);
    }
    return true;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// One round; the latency in milliseconds, or a negative number when it failed.
double Round(const std::string& image, const fs::path& folder) {
    std::string bytes(static_cast<std::size_t>(fs::file_size(image)), '\0');
    std::ifstream(image, std::ios::binary)
        .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    vexalo::CSettingsStore store;
    store.WriteString(vexalo::kDefaultConfigurationName, "ImageFolder", folder.string());
    store.WriteInt(vexalo::kDefaultConfigurationName, "CaptureMode", 1);
    store.WriteInt(vexalo::kDefaultConfigurationName, "DeleteImages", 0);
    vexalo::CVexaloCmdLine commandLine;
    vexalo::CVexaloDlg window(store, commandLine);
    int passes = 0;
    Clock::time_point ended;
    QObject::connect(&window.AnalysisRunner(), &vexalo::CAnalysisPassRunner::passEnded, [&] {
        ended = Clock::now();
        ++passes;
    });
    window.Create();
    window.show();
    auto idle = [&] {
        return !window.AnalysisBusy() && window.Watcher().m_waitLatch.load() == 0 &&
               window.Watcher().m_analysisLatch.load() == 0;
    };
    if (!WaitUntil([&] { return window.CaptureController().Detecting(); })) {
        return -1;
    }
    // Four names end the detection; the watcher then restarts for normal watching.
    for (int i = 1; i <= 4; ++i) {
        WriteFile(folder / ("dark" + std::to_string(i) + ".txt"), "x");
    }
    if (!WaitUntil([&] {
            return !window.CaptureController().Detecting() &&
                   window.Watcher().m_completionWatch.load() == 1;
        })) {
        return -2;
    }
    // The first completion after a start is only recorded: one more small file takes it.
    WriteFile(folder / "dark5.txt", "x");
    WriteFile(folder / "dark6.txt", "x");
    WriteFile(folder / "star.fits", bytes);
    if (!WaitUntil([&] { return passes >= 1 && idle(); })) {
        return -3;
    }
    const int before = passes;
    const Clock::time_point start = Clock::now();
    WriteFile(folder / "next.fits", "");
    if (!WaitUntil([&] { return passes > before; })) {
        return -4;
    }
    if (window.ResultsBox()->toPlainText().isEmpty()) {
        return -5;
    }
    const double ms = std::chrono::duration<double, std::milli>(ended - start).count();
    window.close();
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: vexalo_window_latency_bench IMAGE ROUNDS\n";
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const fs::path base =
        fs::temp_directory_path() / ("vexalo-latency-" + std::to_string(::getpid()));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString((base / "config").string()));
    const int rounds = std::atoi(argv[2]);
    int status = 0;
    for (int round = 0; round < rounds; ++round) {
        const fs::path folder = base / ("capture" + std::to_string(round));
        fs::create_directories(folder);
        const double ms = Round(argv[1], folder);
        if (ms < 0) {
            std::cerr << "round " << round << " failed (" << ms << ")\n";
            status = 1;
        } else {
            std::printf("%.1f\n", ms);
            std::fflush(stdout);
        }
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Nurvant"),
                  QStringLiteral("Vexalo"))
            .clear();
    }
    fs::remove_all(base);
    return status;
}
