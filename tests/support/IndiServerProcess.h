#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vexalo::testing {

// The program's full path when it is on PATH, else empty.
std::string FindProgram(const std::string& name);

// A TCP port that nothing listens on at the moment, from the kernel.
int FreeLoopbackPort();

// Runs a program (full path first) to its end, its output thrown away; its exit status, or -1
// when it could not start or did not exit normally.
int RunProgram(const std::vector<std::string>& arguments);

// An indiserver with the focuser simulator on a free loopback port, in a process group of its
// own, stopped (the server and its driver) when the object goes.
class IndiServerProcess {
public:
    static bool Available();  // indiserver and indi_simulator_focus are installed

    IndiServerProcess() = default;
    ~IndiServerProcess() { Stop(); }
    IndiServerProcess(const IndiServerProcess&) = delete;
    IndiServerProcess& operator=(const IndiServerProcess&) = delete;

    // Starts the server and waits (up to 10 s) until it accepts connections; the reason when
    // it does not.
    bool Start(std::string& reason);
    // Ends the server and its driver at once with SIGKILL, as a crash would.
    void Kill();
    void Stop();

    int Port() const { return m_port; }
    std::string Identifier(const std::string& device = "Focuser Simulator") const {
        return "indi://127.0.0.1:" + std::to_string(m_port) + "/" + device;
    }

private:
    int m_port = 0;
    pid_t m_server = 0;
};

}  // namespace vexalo::testing
