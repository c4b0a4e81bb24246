#include "app/CVexaloCmdLine.h"

namespace vexalo {

void CVexaloCmdLine::ParseParam(std::string_view text, bool flag) {
    if (flag) {
        if (text.size() != 1) {
            return;
        }
        switch (text[0]) {
            case 'A':
            case 'a':
                m_bAddedOnly = 1;
                break;
            case 'D':
            case 'd':
                m_bWatchLastWrite = 0;
                break;
            case 'I':
            case 'i':
            case 'X':
            case 'x':
                m_chPendingOption = text[0];
                break;
            default:
                break;
        }
        return;
    }
    if (m_chPendingOption == 'I' || m_chPendingOption == 'i') {
        m_strNamePattern = std::string(text);
    } else if (m_chPendingOption == 'X' || m_chPendingOption == 'x') {
        // After X, the value "dark" is stored as "~dark".
        std::string pattern(1, '~');
        pattern.append(text);
        m_strNamePattern = std::move(pattern);
    }
    m_chPendingOption = 0;
}

void CVexaloCmdLine::ParseCommandLine(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        const bool flag = !argument.empty() && (argument[0] == '/' || argument[0] == '-');
        ParseParam(flag ? std::string_view(argument).substr(1) : std::string_view(argument), flag);
    }
}

}  // namespace vexalo
