#pragma once

// What the capture tests share: a temporary folder tree on the real file system, files written
// by real system calls, a capture host that records what the controller asks of it, and a
// message loop that routes the posted messages to the controller the way the main window does.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/CCaptureController.h"
#include "capture/CCaptureWatcher.h"
#include "platform/CMessageQueue.h"

extern char** environ;

namespace vexalo::test {

namespace fs = std::filesystem;

// How long a test waits for something that must happen; only a failing test ever waits so long.
inline constexpr std::chrono::seconds kPatience{10};

// A fresh folder tree: Root() holds the capture folder Capture() and room for other entries.
class TempTree {
public:
    TempTree() {
        std::string pattern = (fs::temp_directory_path() / "vexalo-capture-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_root = pattern;
            fs::create_directory(Capture());
        }
    }
    ~TempTree() {
        std::error_code error;
        // Give every folder its permissions back so that the tree can be removed.
        for (auto it = fs::recursive_directory_iterator(
                 m_root, fs::directory_options::skip_permission_denied, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_directory(error) && !it->is_symlink(error)) {
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
            }
        }
        fs::permissions(Capture(), fs::perms::owner_all, fs::perm_options::add, error);
        if (m_owned) {
            fs::remove_all(m_root, error);
        }
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    // Adopts an existing tree (made by the parent of an unprivileged child process).
    explicit TempTree(std::string root, bool owned) : m_root(std::move(root)), m_owned(owned) {}

    const std::string& Root() const { return m_root; }
    std::string Capture() const { return m_root + "/capture"; }
    // The capture folder with its separator, as the watcher keeps it.
    std::string CaptureSlash() const { return Capture() + "/"; }
    std::string InCapture(const std::string& name) const { return Capture() + "/" + name; }

private:
    std::string m_root;
    bool m_owned = true;
};

// Writes a file the way a capture program does: open (create or truncate), a few writes,
// close. Each write gives one modified record.
inline void WriteImageFile(const std::string& path, int writes = 2) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    const char block[64] = {'S', 'I', 'M', 'P', 'L', 'E'};
    for (int i = 0; i < writes; ++i) {
        ASSERT_EQ(::write(fd, block, sizeof block), static_cast<ssize_t>(sizeof block));
    }
    ::close(fd);
}

inline bool Exists(const std::string& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// Waits (polling) until the condition holds; false when it never did within the patience.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds patience = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A message poster that can park the posting thread, so a test can act while the watcher
// thread is known to be between two records.
class GatedQueue : public IMessagePoster {
public:
    void PostMessage(UserMessage message, WParam wParam, LParam lParam) override {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_holdNext) {
                m_holdNext = false;
                m_held = true;
                m_changed.notify_all();
                m_changed.wait(lock, [&] { return !m_held; });
            }
        }
        queue.PostMessage(message, wParam, lParam);
    }
    // The next post waits until Release.
    void HoldNext() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holdNext = true;
    }
    bool WaitHeld() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kPatience, [&] { return m_held; });
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_held = false;
        }
        m_changed.notify_all();
    }

    CMessageQueue queue;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_holdNext = false;
    bool m_held = false;
};

// The controller's owner: records each request in order.
class CaptureTestHost : public ICaptureHost {
public:
    IMessagePoster& Poster() override { return queue; }
    void CaptureControlsToMembers() override { calls.push_back("ControlsToMembers"); }
    void CaptureMembersToControls() override { calls.push_back("MembersToControls"); }
    CaptureSetup CurrentCaptureSetup() const override { return setup; }
    void StoreDetectedCaptureMode(const std::string& captureName) override {
        calls.push_back("StoreDetectedCaptureMode");
        setup.captureSource = 1;
        setup.captureName = captureName;
        storedCaptureNames.push_back(captureName);
    }
    void CaptureFolderUnavailable(const std::string& reason) override {
        unavailable.push_back(reason);
    }
    void CaptureFolderLost(const std::string& folder) override { lost.push_back(folder); }
    void ShowDetectionProgress() override {
        calls.push_back("ShowDetectionProgress");
        progressShown = true;
        progressSteps = 0;
    }
    void StepDetectionProgress() override {
        if (progressShown) {
            ++progressSteps;
        }
    }
    void EndDetectionProgress() override {
        calls.push_back("EndDetectionProgress");
        progressShown = false;
    }
    void DetectionFinished() override { calls.push_back("DetectionFinished"); }
    void AnalyseCapturedImage(const std::string& path) override { analysed.push_back(path); }

    int Count(const std::string& call) const {
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }

    CMessageQueue queue;
    CaptureSetup setup;
    std::vector<std::string> calls;
    std::vector<std::string> analysed;
    std::vector<std::string> unavailable;
    std::vector<std::string> lost;
    std::vector<std::string> storedCaptureNames;
    std::vector<CMessageQueue::Message> messages;  // every message handled, in order
    bool progressShown = false;
    int progressSteps = 0;
    // The analysis pass ends and the minimum wait passes as soon as an image is analysed.
    bool analysisEndsAtOnce = true;
};

// The host, the watcher on the real inotify reader and the controller, with the main window's
// message handling.
class CaptureRig {
public:
    explicit CaptureRig(const std::string& folder, WatchOptions options = {})
        : controller(host, watcher, std::move(options)) {
        host.setup.captureSource = 1;
        host.setup.folder = folder;
        host.setup.captureName.clear();
        host.setup.deleteImages = 1;
    }

    void Dispatch(const CMessageQueue::Message& message) {
        host.messages.push_back(message);
        controller.HandleMessage(message.message, message.wParam);
        if (message.message == UM_IMAGE_READY && host.analysisEndsAtOnce) {
            controller.AnalysisEnded();
            if (controller.WaitShouldStart()) {
                controller.WaitEnded();
            }
        }
    }

    // Handles messages until the condition holds; false when it never did.
    bool RunUntil(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            if (auto message = host.queue.Take(std::chrono::milliseconds(10))) {
                Dispatch(*message);
            }
        }
        return true;
    }

    // Handles the messages already waiting.
    void RunPending() {
        while (auto message = host.queue.Take(std::chrono::milliseconds(0))) {
            Dispatch(*message);
        }
    }

    // Watching with completion watch (no detection), as after ApplyCaptureSetup(0).
    bool StartWatchingNow() {
        controller.ApplyCaptureSetup(0);
        return Watching();
    }
    bool Watching() {
        return watcher.ThreadRunning() && !watcher.ThreadEnded() && watcher.m_enabled.load() == 1 &&
               watcher.m_completionWatch.load() == 1;
    }
    // Applies the setup with a detection, as at start-up, and waits until the detection runs.
    bool StartDetectingNow() {
        host.queue.PostMessage(UM_APPLY_CAPTURE_SETUP, 1, 0);
        return RunUntil([&] {
            return controller.Detecting() && watcher.ThreadRunning() &&
                   watcher.m_enabled.load() == 1;
        });
    }

    CaptureTestHost host;
    CCaptureWatcher watcher;
    CCaptureController controller;
};

// Tests that need permissions to bite: run as they are for an ordinary user; run as root, the
// body runs in a child process of this test program under the unprivileged user 65534
// (setpriv), on a tree handed over to that user.
inline constexpr const char* kChildTreeVariable = "VEXALO_CAPTURE_CHILD_TREE";
inline constexpr uid_t kUnprivilegedId = 65534;
inline constexpr const char* kChildPassedName = "child-passed";

inline const char* ChildTree() {
    return std::getenv(kChildTreeVariable);
}

inline std::optional<int> RunBodyUnprivileged(const TempTree& tree, const std::string& testName) {
    const char* setpriv = "/usr/bin/setpriv";
    if (::access(setpriv, X_OK) != 0) {
        return std::nullopt;
    }
    std::error_code error;
    fs::permissions(tree.Root(),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    error);
    for (const auto& entry : fs::recursive_directory_iterator(tree.Root())) {
        [[maybe_unused]] const int ignored =
            ::lchown(entry.path().c_str(), kUnprivilegedId, kUnprivilegedId);
    }
    [[maybe_unused]] const int ignored =
        ::chown(tree.Root().c_str(), kUnprivilegedId, kUnprivilegedId);
    const std::string program = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = {setpriv,
                                     "--reuid=65534",
                                     "--regid=65534",
                                     "--clear-groups",
                                     "--",
                                     program,
                                     "--gtest_filter=" + testName,
                                     "--gtest_also_run_disabled_tests"};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment = {std::string(kChildTreeVariable) + "=" + tree.Root(),
                                            "ASAN_OPTIONS=detect_leaks=0"};
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string text = *variable;
        if (text.rfind("ASAN_OPTIONS=", 0) != 0 && text.rfind(kChildTreeVariable, 0) != 0) {
            environment.push_back(text);
        }
    }
    std::vector<char*> envp;
    for (auto& text : environment) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawn(&child, setpriv, nullptr, nullptr, argv.data(), envp.data()) != 0) {
        return std::nullopt;
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Runs `body` on a fresh tree: in this process for an ordinary user; as root, in the child
// test `childTest` under the unprivileged user. Skips when neither is possible.
inline void RunUnprivileged(void (*body)(const TempTree&), const std::string& childTest) {
    TempTree tree;
    if (::geteuid() != 0) {
        body(tree);
        return;
    }
    const auto status = RunBodyUnprivileged(tree, childTest);
    if (!status) {
        GTEST_SKIP() << "running as root and no setpriv to drop the privileges";
    }
    EXPECT_EQ(*status, 0) << "the unprivileged run of " << childTest << " failed";
    EXPECT_TRUE(Exists(tree.Root() + "/" + kChildPassedName)) << childTest << " did not run";
}

// The child's side: the body on the tree the parent handed over.
inline void RunAsChild(void (*body)(const TempTree&)) {
    const char* root = ChildTree();
    if (root == nullptr) {
        GTEST_SKIP() << "runs only as the child of its parent test";
    }
    const TempTree tree(root, false);
    body(tree);
    if (!::testing::Test::HasFailure()) {
        // Tells the parent that the body ran here and passed.
        std::ofstream(tree.Root() + "/" + kChildPassedName) << "passed";
    }
}

}  // namespace vexalo::test
