/*
 * Finds and runs programs for the tests and manages one indiserver child process. Start looks the
 * server up on PATH, spawns it on a free loopback port and polls until a TCP connection succeeds.
 * The process id in m_server is the shared state: 0 means there is no child to signal or reap, and
 * Kill and Stop set it back to 0 once they have waited for the child.
 */
#include "IndiServerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

extern char** environ;

namespace vexalo::testing {

namespace {

bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return ok;
}

// Starts a program in a process group of its own, its output thrown away; 0 on failure.
pid_t Spawn(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    // posix_spawn needs a null pointer after the last argument. The other entries point into the
    // caller's strings, which outlive the call.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's own pid its group id, so Kill and Stop can signal the server
    // together with its driver through the negative pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    // Unlike posix_spawnp this does not search PATH, so the first argument must be a full path,
    // such as one from FindProgram.
    if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) {
        pid = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

}  // namespace

int RunProgram(const std::vector<std::string>& arguments) {
    const pid_t pid = Spawn(arguments);
    if (pid == 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return {};
}

int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname then reads back which port it gave.
    address.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

bool IndiServerProcess::Available() {
    return !FindProgram("indiserver").empty() && !FindProgram("indi_simulator_focus").empty();
}

bool IndiServerProcess::Start(std::string& reason) {
    const std::string server = FindProgram("indiserver");
    // A port found free can be taken by another test before the server binds it; the server
    // then exits at once, and another port is tried. Each server gets a local socket of its
    // own (the default one would be shared by servers running in parallel).
    for (int attempt = 0; attempt < 5 && m_server == 0; ++attempt) {
        m_port = FreeLoopbackPort();
        const pid_t pid = Spawn({server, "-p", std::to_string(m_port), "-u",
                                 "/tmp/vexalo-focuser-test-indiserver-" + std::to_string(m_port),
                                 "indi_simulator_focus"});
        if (pid == 0) {
            reason = "cannot start " + server;
            return false;
        }
        m_server = pid;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (!Accepts(m_port)) {
            // WNOHANG makes this a poll: it returns 0 while the server runs and its pid once it
            // has exited.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                m_server = 0;  // it has exited and is reaped
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                Stop();
                reason = "indiserver did not accept connections within 10 s";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (m_server == 0) {
        reason = "indiserver exited at once five times";
        return false;
    }
    return true;
}

void IndiServerProcess::Kill() {
    if (m_server == 0) {
        return;
    }
    kill(-m_server, SIGKILL);
    int status = 0;
    // Reaps the child so that no zombie stays behind.
    waitpid(m_server, &status, 0);
    m_server = 0;
}

void IndiServerProcess::Stop() {
    if (m_server == 0) {
        return;
    }
    kill(-m_server, SIGTERM);
    int status = 0;
    // Allows about 2 s (100 waits of 20 ms) for a normal exit; the waitpid that sees the exit also
    // reaps the child and ends the loop.
    for (int i = 0; i < 100 && waitpid(m_server, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still 0 only if the server outlived the wait. If the loop has already reaped it, waitpid
    // returns -1 here and SIGKILL is skipped.
    if (waitpid(m_server, &status, WNOHANG) == 0) {
        kill(-m_server, SIGKILL);
        waitpid(m_server, &status, 0);
    }
    m_server = 0;
}

}  // namespace vexalo::testing
