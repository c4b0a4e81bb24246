/*
 * Runs the FITS decoder as a child process and reads its pixels through a pipe, so that a crash on
 * damaged data ends only the child. Start spawns the helper and checks the magic bytes, Read then
 * takes the pixels in the order they were written, and Finish takes the trailer and confirms the
 * exit. These share the pipe, the process id and one deadline set at the start. When a read fails,
 * the child is already stopped or reaped and the pipe closed, so later reads fail at once.
 */
#include "image/FitsDecodeProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "image/FitsDecodeProtocol.h"
#include "image/SanitizerBuild.h"

extern char** environ;

namespace vexalo {

namespace {

// Callers that don't want the reason pass null.
void Fail(std::string* failure, const std::string& text) {
    if (failure != nullptr) {
        *failure = text;
    }
}

std::string Damaged(const std::string& detail) {
    return "the compressed data of the FITS image is damaged (" + detail + ")";
}

// Execute permission alone is not enough, because a directory can have it too.
bool Executable(const std::filesystem::path& file) {
    return ::access(file.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(file);
}

// The time the helper may take: generous, since it only guards against a decoder that loops;
// builds with sanitizers decode several times slower.
std::chrono::steady_clock::duration TimeLimit(std::uint64_t values) {
#if VEXALO_ADDRESS_SANITIZER
    constexpr std::uint64_t kSlowdown = 8;
#else
    constexpr std::uint64_t kSlowdown = 1;
#endif
    // For 10 million values this gives 30,000 + 40,000 ms, so 70 s, or 560 s with the sanitizer
    // factor.
    const std::uint64_t millis = (30'000 + values / 250) * kSlowdown;  // 4 s per million values
    return std::chrono::milliseconds(static_cast<std::int64_t>(millis));
}

}  // namespace

const std::string& FitsDecodeProcess::HelperPath() {
    // The search runs once, on first use, and its result is kept for the life of the process, even
    // when it is empty.
    static const std::string path = [] {
        std::error_code error;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!error) {
            const auto beside = self.parent_path() / kFitsDecodeHelperName;
            if (Executable(beside)) {
                return beside.string();
            }
        }
#ifdef VEXALO_FITS_DECODE_BUILD_PATH
        if (Executable(VEXALO_FITS_DECODE_BUILD_PATH)) {
            return std::string(VEXALO_FITS_DECODE_BUILD_PATH);
        }
#endif
        return std::string();
    }();
    return path;
}

FitsDecodeProcess::~FitsDecodeProcess() {
    Stop();
}

// Can be called repeatedly: both members are set to -1 once released, so a second call does
// nothing. The wait after the kill reaps the child, which would otherwise stay behind as a zombie.
void FitsDecodeProcess::Stop() {
    if (m_pipe >= 0) {
        ::close(m_pipe);
        m_pipe = -1;
    }
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int ignored = 0;
        while (::waitpid(m_pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
}

bool FitsDecodeProcess::Start(int fileDescriptor, int width, int height, std::uint64_t planes,
                              std::string* failure) {
    const std::string& helper = HelperPath();
    if (helper.empty()) {
        Fail(failure, std::string("the FITS decoder ") + kFitsDecodeHelperName +
                          " is missing beside the program");
        return false;
    }
    int pipeEnds[2] = {-1, -1};
    // Close-on-exec keeps both ends out of other programs this process starts. The helper still
    // gets its end, since the copy made by dup2 doesn't inherit the flag.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        Fail(failure, "cannot start the FITS decoder (" + std::string(std::strerror(errno)) + ")");
        return false;
    }
    // A larger pipe lets the helper write a megabyte before it must wait for this process, so
    // the two switch less often (a failure leaves the default size, which works too).
    ::fcntl(pipeEnds[0], F_SETPIPE_SZ, 1 << 20);
    // The helper gets the file as its standard input and the pipe as its standard output, and
    // starts with every signal at its default action and none blocked, whatever this process
    // set up for its own threads.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fileDescriptor, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> arguments = {helper, std::to_string(width), std::to_string(height),
                                          std::to_string(planes)};
    // These pointers refer to the strings in arguments, which must stay unchanged until the spawn
    // has returned.
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error =
        ::posix_spawn(&pid, helper.c_str(), &actions, &attributes, argv.data(), environ);
    // This process must also give up its own write end: the pipe reports end of file only when no
    // write end is left open.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeEnds[1]);
    if (error != 0) {
        ::close(pipeEnds[0]);
        Fail(failure,
             "cannot start the FITS decoder " + helper + " (" + std::strerror(error) + ")");
        return false;
    }
    m_pid = pid;
    m_pipe = pipeEnds[0];
    // One deadline covers the whole decode, so time the caller spends between reads counts too.
    m_deadline =
        std::chrono::steady_clock::now() +
        TimeLimit(planes * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height));
    std::uint8_t magic[sizeof kFitsDecodeMagic] = {};
    // The helper sends the magic only after accepting the file and its parameters, so a refusal
    // shows up here as an early end of output. ReadBytes has then already cleaned up.
    if (!ReadBytes(magic, sizeof magic, failure)) {
        return false;
    }
    if (std::memcmp(magic, kFitsDecodeMagic, sizeof magic) != 0) {
        Stop();
        Fail(failure, Damaged("the decoder wrote no pixels"));
        return false;
    }
    return true;
}

bool FitsDecodeProcess::Read(float* target, std::size_t count, std::string* failure) {
    return ReadBytes(target, count * sizeof(float), failure);
}

bool FitsDecodeProcess::ReadBytes(void* target, std::size_t size, std::string* failure) {
    auto* bytes = static_cast<char*>(target);
    while (size > 0) {
        if (m_pipe < 0) {
            Fail(failure, Damaged("the decoder is not running"));
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            m_deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            Stop();
            Fail(failure, Damaged("the decoder did not finish in time"));
            return false;
        }
        pollfd wait{m_pipe, POLLIN, 0};
        // Waiting at most one second at a time keeps the value within int and brings the loop back
        // to the deadline check. A timeout or an interrupting signal just goes round again.
        const int ready =
            ::poll(&wait, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) {
            Stop();
            Fail(failure,
                 "cannot read from the FITS decoder (" + std::string(std::strerror(errno)) + ")");
            return false;
        }
        if (ready <= 0) {
            continue;
        }
        // A read may return fewer bytes than asked for, so the loop goes on until size reaches
        // zero.
        const ssize_t got = ::read(m_pipe, bytes, size);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got <= 0) {
            // The output ended: say how the helper ended.
            const std::string how = EndOfHelper();
            Fail(failure, Damaged(m_exitedCleanly ? "the decoder wrote too few pixels" : how));
            return false;
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool FitsDecodeProcess::Finish(std::uint64_t& finitePixels, std::string* failure) {
    if (!ReadBytes(&finitePixels, sizeof finitePixels, failure)) {
        return false;
    }
    char extra = 0;
    std::string reason;
    // Here failure is the expected outcome: one more byte would mean surplus output. The reason
    // goes to a local string so that a good decode leaves the caller's text untouched.
    if (!ReadBytes(&extra, 1, &reason)) {
        // The output ended where it should; the helper's exit decides.
        if (m_exitedCleanly) {
            return true;
        }
        Fail(failure, reason);
        return false;
    }
    Stop();
    Fail(failure, Damaged("the decoder wrote more pixels than the image holds"));
    return false;
}

std::string FitsDecodeProcess::EndOfHelper() {
    if (m_pipe >= 0) {
        ::close(m_pipe);
        m_pipe = -1;
    }
    int status = 0;
    bool ended = false;
    // Output can end slightly before the process does, so this polls without blocking, and a
    // helper that closed its output but never exits is killed at the deadline.
    while (m_pid > 0 && !ended) {
        const pid_t result = ::waitpid(m_pid, &status, WNOHANG);
        if (result == m_pid) {
            ended = true;
        } else if (result < 0 && errno != EINTR) {
            m_pid = -1;
            return "the decoder vanished";
        } else if (std::chrono::steady_clock::now() >= m_deadline) {
            Stop();
            return "the decoder did not finish in time";
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The child has been reaped and its id may be reused, so Stop must not signal it any more.
    m_pid = -1;
    m_exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (WIFSIGNALED(status)) {
        // The abbreviation comes without its prefix, such as SEGV, and is null for an unknown
        // signal number.
        const char* name = ::sigabbrev_np(WTERMSIG(status));
        return std::string("the decoder crashed with SIG") + (name != nullptr ? name : "?");
    }
    if (WIFEXITED(status)) {
        return FitsDecodeExitText(WEXITSTATUS(status));
    }
    return "the decoder failed";
}

}  // namespace vexalo
