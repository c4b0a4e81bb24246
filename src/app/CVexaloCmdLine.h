#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexalo {

// The program's command line: the options the capture folder watcher reads each time it
// starts. Parameters are examined one at a time; a parameter that begins with "/" or "-" is a
// flag whose text is the rest. Only four one-letter flags mean something:
//   A  the watcher counts only file-added events           (m_bAddedOnly = 1)
//   D  last-write changes leave the notification filter    (m_bWatchLastWrite = 0)
//   I  the next non-flag parameter is the include pattern  (m_strNamePattern = text)
//   X  the next non-flag parameter is the exclude pattern  (m_strNamePattern = "~" + text)
// in either case. Any other flag, and any flag longer than one letter, is ignored; so is a
// non-flag parameter when no I or X waits for its value (a file name does nothing). A later
// I or X replaces an earlier pattern.
class CVexaloCmdLine {
public:
    // One parameter; `flag` says it began with "/" or "-", `text` is what follows that
    // character (the whole parameter for a non-flag).
    void ParseParam(std::string_view text, bool flag);
    // Every parameter in order, the program name excluded.
    void ParseCommandLine(const std::vector<std::string>& arguments);

    int m_chPendingOption = 0;  // I, i, X or x waiting for its value; 0 when none
    std::string m_strNamePattern;
    int m_bAddedOnly = 0;
    int m_bWatchLastWrite = 1;
};

}  // namespace vexalo
