#pragma once

#include <ostream>
#include <string>

#include "analysis/CAnalysisSession.h"

namespace vexalo {

// One analysis pass of a file in the session; a file too large for the memory gives a pass that
// did not load it, with the reason.
AnalysisPassResult RunPassOfFile(CAnalysisSession& session, const std::string& file);

// Prints one pass the way `analyse` prints it: the JSON line (json) or the results-box report on
// out, and on err why a pass measured nothing or could not read the file. Answers true when the
// pass gave a focus error.
bool PrintPass(const std::string& file, const AnalysisPassResult& pass,
               const CAnalysisSession& session, bool json, std::ostream& out, std::ostream& err);

}  // namespace vexalo
