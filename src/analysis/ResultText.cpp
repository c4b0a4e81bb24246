#include "analysis/ResultText.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace vexalo {

namespace {

// "%.1f" without the process locale: the advice is spoken and shown the same everywhere.
std::string OneDecimal(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
    return std::string(text, result.ptr);
}

// Backslashes on every platform: a path stored by a Windows capture program keeps them.
bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

}  // namespace

double RoundToTenthHalfUp(double value) {
    const double t = 10.0 * value;
    const double f = std::floor(t);
    return (t - f < 0.5 ? f : std::ceil(t)) / 10.0;
}

std::string FormatFocusResult(double focusError, double activeOffset, bool focusInDown,
                              bool spoken) {
    const double e = RoundToTenthHalfUp(focusError);
    const std::string label = activeOffset == 0.0 ? "Focus" : (spoken ? "Par focal" : "Parfocal");
    if (e == kNoFocusError) {
        return " No focus analysis ";
    }
    if (e != 0.0) {
        const std::string direction = (e < 0.0) == focusInDown ? "IN" : "OUT";
        const std::string amount = OneDecimal(std::fabs(e));
        if (spoken) {
            return " , " + label + ", " + direction + ", " + amount + ", pixels ";
        }
        return " " + label + " " + direction + " " + amount + " pixels ";
    }
    return " " + label + " near-perfect ";
}

std::string ShortenPath(const std::string& path) {
    // Each piece with the separator that stood before it, so the result keeps the path's own
    // separators.
    struct Piece {
        std::string text;
        char separator;
    };
    std::vector<Piece> pieces;
    char pending = '\\';
    std::string current;
    for (char c : path) {
        if (IsSeparator(c)) {
            if (!current.empty()) {
                pieces.push_back({current, pending});
                current.clear();
            }
            pending = c;
        } else {
            current += c;
        }
    }
    if (!current.empty()) {
        pieces.push_back({current, pending});
    }
    if (pieces.empty()) {
        return {};
    }
    std::string result = pieces.back().text;
    for (std::size_t k = pieces.size() - 1; k-- > 0;) {
        const char separator = pieces[k + 1].separator;
        if (result.size() + pieces[k].text.size() >= 30) {
            return std::string("...") + separator + result;
        }
        result = pieces[k].text + separator + result;
    }
    // A whole POSIX path keeps its root; a Windows drive letter is a piece of its own.
    return path.front() == '/' ? "/" + result : result;
}

std::string FormatAnalysisReport(const AnalysisReport& report) {
    std::string text = " " + ShortenPath(report.path) +
                       "\r\n Stack count: " + std::to_string(report.stackSize) + "/" +
                       std::to_string(report.effectiveStackCount);
    if (report.activeOffset != 0.0) {
        text += "    Parfocal offset: " + OneDecimal(report.activeOffset);
    }
    if (report.calibrating) {
        text += "\r\n Calibration pass: " + std::to_string(report.calibrationPass + 1) + "/" +
                std::to_string(kCalibrationPasses);
    }
    text += "\r\n" + report.advice;
    return text;
}

}  // namespace vexalo
