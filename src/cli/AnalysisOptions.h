#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "analysis/CAnalysisSession.h"

namespace vexalo {

// The options of one analysis session on the command line, shared by `analyse` and `watch`.
struct AnalysisOptions {
    AnalysisSettings settings;
    bool alignFirst = false;
    double offset = 0.0;
    bool json = false;
};

enum class OptionParse {
    NotMine,  // the argument is no analysis option: the command handles it
    Taken,    // the option (and its value, when it has one) was taken
    Refused,  // a usage error, already written
};

// Takes arguments[i] (and its value, advancing i) when it is an analysis option. On a usage error
// writes "vexalo-cli COMMAND: message (see vexalo-cli COMMAND --help)" to err.
OptionParse ParseAnalysisOption(const std::vector<std::string>& arguments, std::size_t& i,
                                AnalysisOptions& options, const std::string& command,
                                std::ostream& err);

// Writes the usage error of a command in the form ParseAnalysisOption writes it; answers false.
bool UsageError(const std::string& command, const std::string& message, std::ostream& err);

// A session set up as the options say.
void ApplyAnalysisOptions(const AnalysisOptions& options, CAnalysisSession& session);

// The help lines of the analysis options, from --mask to --json.
void PrintAnalysisOptionsHelp(std::ostream& out);

}  // namespace vexalo
