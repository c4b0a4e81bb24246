/*
 * Turns the session options that commands share into an AnalysisOptions, hands a session what it
 * does not get through its settings, and prints the help for them. A command passes one argument
 * at a time with its index, and the answer tells it whether to go on, to stop because the message
 * is already written, or to look at the argument itself. The rotation, annulus, stack and aspect
 * numbers are stored without a range check here.
 */
#include "cli/AnalysisOptions.h"

#include "analysis/ResultText.h"
#include "cli/NumberArguments.h"

namespace vexalo {

// The answer false lets a parser that returns bool write its message and fail in one return
// statement.
bool UsageError(const std::string& command, const std::string& message, std::ostream& err) {
    err << "vexalo-cli " << command << ": " << message << " (see vexalo-cli " << command
        << " --help)\n";
    return false;
}

OptionParse ParseAnalysisOption(const std::vector<std::string>& arguments, std::size_t& i,
                                AnalysisOptions& options, const std::string& command,
                                std::ostream& err) {
    const std::string& argument = arguments[i];
    // Binds the command name and err, so each refusal below both writes its message and gives the
    // answer that stops the caller.
    auto refuse = [&](const std::string& message) {
        UsageError(command, message, err);
        return OptionParse::Refused;
    };
    if (argument == "--json") {
        options.json = true;
        return OptionParse::Taken;
    }
    if (argument == "--no-auto-align") {
        options.settings.autoDetectMask = false;
        return OptionParse::Taken;
    }
    if (argument == "--align") {
        options.alignFirst = true;
        return OptionParse::Taken;
    }
    // A name has to stand here as well as in the chain below: one missing here is answered with
    // NotMine before its branch is reached, and one without a branch of its own falls into the
    // last else, as --reverse does.
    static const char* const valued[] = {"--mask",   "--offset",  "--rotation",
                                         "--radius", "--width",   "--stack",
                                         "--aspect", "--reverse", "--estimate"};
    bool known = false;
    for (const char* name : valued) {
        known = known || argument == name;
    }
    if (!known) {
        return OptionParse::NotMine;
    }
    // Checked before the index moves, so an option at the very end is refused instead of reading
    // past the vector. The argument that follows is taken as the value whatever it looks like,
    // which lets --offset -2.5 through.
    if (i + 1 >= arguments.size()) {
        return refuse(argument + " needs a value");
    }
    // Leaves i on the value. argument still refers to the option's own element, so the comparisons
    // and messages below keep its name.
    const std::string& value = arguments[++i];
    AnalysisSettings& s = options.settings;
    if (argument == "--mask") {
        if (value != "standard" && value != "plus") {
            return refuse("--mask must be standard or plus, not '" + value + "'");
        }
        s.maskType = value == "plus" ? MaskType::Plus : MaskType::Standard;
        return OptionParse::Taken;
    }
    if (argument == "--estimate") {
        if (value != "zones" && value != "fit") {
            return refuse("--estimate must be zones or fit, not '" + value + "'");
        }
        s.estimate = value == "fit" ? FocusEstimate::Fitted : FocusEstimate::Zones;
        return OptionParse::Taken;
    }
    if (argument == "--offset") {
        const auto offset = ParseNumber(value);
        if (!offset) {
            return refuse("--offset needs a number of pixels, not '" + value + "'");
        }
        // An offset outside the storable range is refused, not clamped, and options.offset keeps
        // what it held.
        if (!IsStorableParfocalOffset(*offset)) {
            return refuse("--offset must lie within the parfocal offsets the settings hold, " +
                          FormatOneDecimal(kMinParfocalOffset) + ".." +
                          FormatOneDecimal(kMaxParfocalOffset) + " pixels, not '" + value + "'");
        }
        options.offset = *offset;
        return OptionParse::Taken;
    }
    // The options left over all take a whole number, so one parse serves them.
    const auto integer = ParseWhole<int>(value);
    if (!integer) {
        return refuse(argument + " needs a whole number, not '" + value + "'");
    }
    if (argument == "--rotation") {
        s.maskRotation = *integer;
    } else if (argument == "--radius") {
        s.annulusRadius = *integer;
    } else if (argument == "--width") {
        s.annulusWidth = *integer;
    } else if (argument == "--stack") {
        s.stackCount = *integer;
    } else if (argument == "--aspect") {
        // A percentage becomes a ratio: 133 is stored as 1.33. Dividing by 100.0 keeps the
        // fraction that an integer division would drop.
        s.pixelAspectRatio = *integer / 100.0;
    } else {
        // Only --reverse is left of the names listed above, so it needs no test of its own.
        if (*integer != 0 && *integer != 1) {
            return refuse("--reverse must be 0 or 1");
        }
        s.focusInDown = *integer == 1;
    }
    return OptionParse::Taken;
}

// options.settings is not touched here: the caller has to pass it to the session's constructor.
// The offset is set even when --offset was not given, as 0.0.
void ApplyAnalysisOptions(const AnalysisOptions& options, CAnalysisSession& session) {
    session.SetActiveOffset(options.offset);
    if (options.alignFirst) {
        session.RequestAlign();
    }
}

void PrintAnalysisOptionsHelp(std::ostream& out) {
    // Written without a heading or a closing blank line, so a command can print its own heading
    // first and add more options directly below.
    out << "  --mask standard|plus   the focus mask: standard, or Plus for focus and\n"
           "                         collimation [standard]\n"
           "  --rotation DEG         mask rotation in degrees, -89..90 standard, -5..65 Plus [0]\n"
           "  --radius PX            inner radius of the analysis annulus, 16..256 [32]\n"
           "  --width PX             width of the annulus, 4..32 [8]\n"
           "  --stack N              track-and-stack count, 1..15 [1]\n"
           "  --aspect PERCENT       pixel aspect ratio in percent, 66..150 [100]\n"
           "  --no-auto-align        do not align to the mask on the first pass: use the\n"
           "                         rotation and annulus given\n"
           "  --align                align to the mask on the first pass, as the Align\n"
           "                         button does (also with --no-auto-align)\n"
           "  --offset PX            the active filter's parfocal offset, subtracted from\n"
           "                         every error; -214748364.8..214748364.7, the range\n"
           "                         the settings store [0]\n"
           "  --reverse 0|1          1: a negative error reads IN; 0: it reads OUT [1]\n"
           "  --estimate zones|fit   the focus error the advice, the report and the exit\n"
           "                         status give: zones, the zone fit of the annulus; fit,\n"
           "                         the fitted estimate that reads the spike lines over\n"
           "                         many rings and tracks far from focus [zones]\n"
           "  --json                 one JSON object per line and file with the fields file,\n"
           "                         loaded, width, height, star_row, star_col, star_row_fine,\n"
           "                         star_col_fine, star_flux, background, star_extent_radius,\n"
           "                         aligned, mask_rotation, annulus_radius, annulus_width,\n"
           "                         stack_size, stack_count, focus_error, sector_errors,\n"
           "                         fit_error, fit_sector_errors, fit_confidence,\n"
           "                         confidence, refusal, estimate, advice, spoken, report\n"
           "                         (null where not known; focus_error and sector_errors\n"
           "                         are the zone fit's reading where the fitted spike lines\n"
           "                         confirm it and the lines' reading where the zone fit\n"
           "                         disagrees with them, null when there is no reading;\n"
           "                         fit_error, fit_sector_errors and fit_confidence are the\n"
           "                         fitted estimate's, null when it measured nothing;\n"
           "                         confidence, 0..1, is the trust in the reading the advice\n"
           "                         gives and refusal says in words why there is none;\n"
           "                         estimate is zones or fit, the one advice and report give;\n"
           "                         a file name that is not UTF-8 adds file_bytes, its bytes\n"
           "                         in hex, and shows U+FFFD in file for each invalid byte)\n";
}

}  // namespace vexalo
