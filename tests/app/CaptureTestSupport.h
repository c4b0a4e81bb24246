#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestImageWriters.h"

// What the window tests of the capture folder share: simulated star images and writing files
// the way a capture program does.
namespace vexalo::test {

namespace fs = std::filesystem;

// Simulated star images through the mask, made once for the whole test program. The frames are
// large enough, and their light broad enough in colour, for the analysis to measure every one:
// about 28 px out of focus, well inside the range the spike lines are read over.
inline const std::vector<fs::path>& SourceImages() {
    static vexalo::testing::TemporaryFolder folder;
    static std::vector<fs::path> images;
    if (images.empty()) {
        QProcess simulate;
        simulate.start(QStringLiteral(VEXALO_CLI_PATH),
                       {"simulate", "--out", QString::fromStdString(folder.path().string()),
                        "--count", "12", "--width", "640", "--height", "480", "--grid", "512",
                        "--defocus", "1.0", "--jitter", "0.3", "--quiet"});
        EXPECT_TRUE(simulate.waitForFinished(120000));
        EXPECT_EQ(simulate.exitCode(), 0) << simulate.readAllStandardError().toStdString();
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            images.push_back(entry.path());
        }
        std::sort(images.begin(), images.end());
    }
    return images;
}

inline std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(fs::file_size(path)), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Writes bytes as a capture program does: create, write, close.
inline void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace vexalo::test
