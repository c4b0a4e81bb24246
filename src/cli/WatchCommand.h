#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/CAnalysisSession.h"
#include "capture/CCaptureController.h"
#include "cli/AnalysisOptions.h"

namespace vexalo {

// The shortest wait between analysed images, as the Image Capture tab allows it.
inline constexpr double kMinWatchWaitSeconds = 0.25;

// What following a capture folder is told: the analysis session's options and the watcher's.
struct FolderWatchOptions {
    AnalysisOptions analysis;
    std::string folder;
    bool deleteOld = false;
    double waitSeconds = kMinWatchWaitSeconds;
    WatchOptions watch;
};

// Who follows the passes of a folder watch: `watch` counts them, `focuser autofocus` drives
// the focuser's sequence with them. Called on the thread that runs the watch.
class IFolderWatchClient {
public:
    virtual ~IFolderWatchClient() = default;
    // The session the passes run in, before the watch starts.
    virtual void SessionReady(CAnalysisSession& /*session*/) {}
    // After each pass has been printed.
    virtual void PassEnded(const AnalysisPassResult& pass) = 0;
    // True ends the watch.
    virtual bool Finished() const = 0;
};

struct FolderWatchResult {
    bool failed = false;     // the folder could not be watched or was lost
    int signal = 0;          // SIGINT or SIGTERM when one stopped the watch, else 0
    long long analysed = 0;  // passes run
};

// Takes arguments[i] (and its value) when it is an analysis option or an option of the folder
// watch (--wait, --delete-old, --include, --exclude, --added-only, --no-last-write).
// patternGiven carries over the calls: one --include or --exclude is allowed.
OptionParse ParseFolderWatchOption(const std::vector<std::string>& arguments, std::size_t& i,
                                   FolderWatchOptions& options, bool& patternGiven,
                                   const std::string& command, std::ostream& err);
void PrintFolderWatchOptionsHelp(std::ostream& out);

// Follows the folder with the program's own capture watcher and controller (the capture mode
// is detected first) and runs one analysis pass of each complete image in one session, printed
// as `analyse` prints it, until the client is finished, a SIGINT or SIGTERM arrives, or the
// folder fails. Status lines "vexalo-cli COMMAND: ..." go to err.
FolderWatchResult RunFolderWatch(const FolderWatchOptions& options, const std::string& command,
                                 IFolderWatchClient* client, std::ostream& out, std::ostream& err);

// `vexalo-cli watch FOLDER [options]`: RunFolderWatch until --count images or a SIGINT or
// SIGTERM. Returns 0 after --count images or a stop signal, 1 when the folder could not be
// watched or was lost, 2 on a usage error.
int RunWatchCommand(const std::vector<std::string>& arguments, std::ostream& out,
                    std::ostream& err);

void PrintWatchHelp(std::ostream& out);

}  // namespace vexalo
