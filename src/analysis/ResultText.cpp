#include "analysis/ResultText.h"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string_view>
#include <system_error>
#include <vector>

namespace vexalo {

namespace {

// Backslashes on every platform: a path stored by a Windows capture program keeps them.
bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Joins the pieces into one string, reserved once (rather than a chain of operator+).
std::string Join(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (std::string_view piece : pieces) {
        size += piece.size();
    }
    std::string text;
    text.reserve(size);
    for (std::string_view piece : pieces) {
        text.append(piece);
    }
    return text;
}

}  // namespace

std::string FormatOneDecimal(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0.0 ? "-inf" : "inf";
    }
    // Room for the longest finite double in fixed notation: a sign, 309 digits, the point and
    // one decimal.
    std::string text(std::numeric_limits<double>::max_exponent10 + 5, '\0');
    const auto [end, error] =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 1);
    if (error != std::errc()) {
        return "?";
    }
    text.resize(static_cast<std::size_t>(end - text.data()));
    return text;
}

double RoundToTenthHalfUp(double value) {
    const double t = 10.0 * value;
    const double f = std::floor(t);
    return (t - f < 0.5 ? f : std::ceil(t)) / 10.0;
}

std::string FormatFocusResult(double focusError, double activeOffset, bool focusInDown,
                              bool spoken) {
    const double e = RoundToTenthHalfUp(focusError);
    const std::string_view label =
        activeOffset == 0.0 ? "Focus" : (spoken ? "Par focal" : "Parfocal");
    // Not a number has no focus analysis either.
    if (e == kNoFocusError || std::isnan(e)) {
        return " No focus analysis ";
    }
    if (e != 0.0) {
        const std::string_view direction = (e < 0.0) == focusInDown ? "IN" : "OUT";
        const std::string amount = FormatOneDecimal(std::fabs(e));
        if (spoken) {
            return Join({" , ", label, ", ", direction, ", ", amount, ", pixels "});
        }
        return Join({" ", label, " ", direction, " ", amount, " pixels "});
    }
    return Join({" ", label, " near-perfect "});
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
    // The kept pieces, from the file name towards the root; joined in path order at the end.
    std::size_t first = pieces.size() - 1;
    std::size_t length = pieces.back().text.size();
    bool shortened = false;
    while (first > 0) {
        const std::size_t next = pieces[first - 1].text.size();
        if (length + next >= 30) {
            shortened = true;
            break;
        }
        // The piece and the separator that joins it to the rest.
        length += next + 1;
        --first;
    }
    std::string result;
    if (shortened) {
        result.append("...");
        result.push_back(pieces[first].separator);
    } else if (path.front() == '/') {
        // A whole POSIX path keeps its root; a Windows drive letter is a piece of its own.
        result.push_back('/');
    }
    for (std::size_t k = first; k < pieces.size(); ++k) {
        if (k > first) {
            result.push_back(pieces[k].separator);
        }
        result.append(pieces[k].text);
    }
    return result;
}

std::string FormatAnalysisReport(const AnalysisReport& report) {
    std::string text =
        Join({" ", ShortenPath(report.path), "\r\n Stack count: ", std::to_string(report.stackSize),
              "/", std::to_string(report.effectiveStackCount)});
    if (report.activeOffset != 0.0) {
        text.append("    Parfocal offset: ");
        text.append(FormatOneDecimal(report.activeOffset));
    }
    if (report.calibrating) {
        text.append("\r\n Calibration pass: ");
        text.append(std::to_string(report.calibrationPass + 1));
        text.append("/");
        text.append(std::to_string(kCalibrationPasses));
    }
    text.append("\r\n");
    text.append(report.advice);
    return text;
}

}  // namespace vexalo
