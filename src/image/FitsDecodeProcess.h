#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vexalo {

// One run of the FITS decoder helper (vexalo-fits-decode, FitsDecodeProtocol.h) on an open
// file: it decodes a tile-compressed image in a process of its own, so that a damaged tile that
// crashes the FITS library ends only that process. The helper must deliver exactly the pixels
// asked for within a time limit and exit cleanly; anything else is reported as damaged
// compressed data. This is the POSIX backend (posix_spawn and a pipe); another platform needs
// only another implementation of this class.
class FitsDecodeProcess {
public:
    FitsDecodeProcess() = default;
    // Ends and reaps a helper that is still running.
    ~FitsDecodeProcess();
    FitsDecodeProcess(const FitsDecodeProcess&) = delete;
    FitsDecodeProcess& operator=(const FitsDecodeProcess&) = delete;

    // Starts the helper on `fileDescriptor` (a FITS file open for reading; the helper gets its
    // own copy) for `planes` planes of width x height pixels.
    bool Start(int fileDescriptor, int width, int height, std::uint64_t planes,
               std::string* failure);
    // Reads the next `count` pixels into `target`.
    bool Read(float* target, std::size_t count, std::string* failure);
    // Reads the count of finite pixels the helper delivered, then checks that it wrote nothing
    // more and exited successfully.
    bool Finish(std::uint64_t& finitePixels, std::string* failure);

    // Where the helper is: beside the running program, else where the build put it; empty when
    // neither exists.
    static const std::string& HelperPath();

private:
    bool ReadBytes(void* target, std::size_t size, std::string* failure);
    // Waits for the helper's end until the deadline (then kills it) and describes that end.
    std::string EndOfHelper();
    void Stop();

    pid_t m_pid = -1;
    int m_pipe = -1;
    bool m_exitedCleanly = false;
    std::chrono::steady_clock::time_point m_deadline;
};

}  // namespace vexalo
