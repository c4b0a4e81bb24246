#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vexalo::testing {

// How long the tests wait for a line before giving up: a guard against a hang, not a time limit
// on the program (it is never reached when the program works, however slow the machine).
inline constexpr std::chrono::seconds kPatience{120};

inline std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// vexalo-cli run as a child process, its standard output and error read as they come.
class CliProcess {
public:
    using Clock = std::chrono::steady_clock;

    explicit CliProcess(const std::vector<std::string>& arguments) {
        int out[2];
        int err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "cannot make pipes";
            return;
        }
        std::vector<std::string> words = {VEXALO_CLI_PATH};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        m_out = out[0];
        m_err = err[0];
    }
    ~CliProcess() {
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_out);
        close(m_err);
    }
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    // Reads until standard error holds `part` `times` times; false when the program ended or
    // the patience ran out first.
    bool WaitForErr(const std::string& part, std::size_t times = 1) {
        return WaitUntil([&] { return Occurrences(m_errText, part) >= times; });
    }
    // Reads until standard output holds `lines` complete lines.
    bool WaitForLines(std::size_t lines) {
        return WaitUntil([&] { return Occurrences(m_outText, "\n") >= lines; });
    }
    void Signal(int signal) { kill(m_pid, signal); }
    // The exit status, after reading everything; -1 when it did not end in time or was killed.
    int Wait() {
        WaitUntil([] { return false; });
        int status = 0;
        const Clock::time_point end = Clock::now() + kPatience;
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (Clock::now() > end) {
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_exited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& Out() const { return m_outText; }
    const std::string& Err() const { return m_errText; }

private:
    template <class Done>
    bool WaitUntil(Done done) {
        const Clock::time_point end = Clock::now() + kPatience;
        while (!done()) {
            if (m_outOpen + m_errOpen == 0 || Clock::now() > end) {
                return false;
            }
            pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
            poll(fds, 2, 100);
            Drain(fds[0], m_out, m_outText, m_outOpen);
            Drain(fds[1], m_err, m_errText, m_errOpen);
        }
        return true;
    }
    static void Drain(const pollfd& fd, int descriptor, std::string& text, int& open) {
        if (!open || (fd.revents & (POLLIN | POLLHUP)) == 0) {
            return;
        }
        char buffer[65536];
        const ssize_t n = read(descriptor, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else {
            open = 0;
        }
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    int m_outOpen = 1;
    int m_errOpen = 1;
    bool m_exited = false;
    std::string m_outText;
    std::string m_errText;
};

}  // namespace vexalo::testing
