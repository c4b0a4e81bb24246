#include "cli/AnalyseCommand.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>

#include "analysis/CAnalysisSession.h"
#include "analysis/ResultText.h"
#include "cli/NumberArguments.h"

namespace vexalo {

namespace {

using Json = nlohmann::ordered_json;

struct Options {
    AnalysisSettings settings;
    bool alignFirst = false;
    double offset = 0.0;
    bool json = false;
    std::vector<std::string> files;
};

// Parses the arguments; on a usage error writes it to err and answers false.
bool ParseOptions(const std::vector<std::string>& arguments, Options& options, bool& help,
                  std::ostream& err) {
    auto usage = [&err](const std::string& message) {
        err << "vexalo-cli analyse: " << message << " (see vexalo-cli analyse --help)\n";
        return false;
    };
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
            options.files.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help" || argument == "-h") {
            help = true;
            return true;
        } else if (argument == "--json") {
            options.json = true;
        } else if (argument == "--no-auto-align") {
            options.settings.autoDetectMask = false;
        } else if (argument == "--align") {
            options.alignFirst = true;
        } else {
            if (i + 1 >= arguments.size()) {
                return usage(argument + " needs a value");
            }
            const std::string& value = arguments[++i];
            const auto integer = ParseWhole<int>(value);
            AnalysisSettings& s = options.settings;
            if (argument == "--mask") {
                if (value != "standard" && value != "plus") {
                    return usage("--mask must be standard or plus, not '" + value + "'");
                }
                s.maskType = value == "plus" ? MaskType::Plus : MaskType::Standard;
            } else if (argument == "--offset") {
                const auto offset = ParseNumber(value);
                if (!offset) {
                    return usage("--offset needs a number of pixels, not '" + value + "'");
                }
                if (!IsStorableParfocalOffset(*offset)) {
                    return usage(
                        "--offset must lie within the parfocal offsets the settings hold, " +
                        FormatOneDecimal(kMinParfocalOffset) + ".." +
                        FormatOneDecimal(kMaxParfocalOffset) + " pixels, not '" + value + "'");
                }
                options.offset = *offset;
            } else if (argument == "--rotation" || argument == "--radius" ||
                       argument == "--width" || argument == "--stack" || argument == "--aspect" ||
                       argument == "--reverse") {
                if (!integer) {
                    return usage(argument + " needs a whole number, not '" + value + "'");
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
                    s.pixelAspectRatio = *integer / 100.0;
                } else {
                    if (*integer != 0 && *integer != 1) {
                        return usage("--reverse must be 0 or 1");
                    }
                    s.focusInDown = *integer == 1;
                }
            } else {
                return usage("unknown option " + argument);
            }
        }
    }
    if (!help && options.files.empty()) {
        return usage("no file given");
    }
    return true;
}

Json PassJson(const std::string& file, const AnalysisPassResult& pass,
              const CAnalysisSession& session) {
    const bool loaded = pass.outcome == AnalysisPassResult::Outcome::Completed ||
                        pass.outcome == AnalysisPassResult::Outcome::NotMeasured;
    Json line;
    line["file"] = file;
    line["loaded"] = loaded;
    const char* fields[] = {"width",         "height",        "star_row",
                            "star_col",      "star_row_fine", "star_col_fine",
                            "star_flux",     "background",    "star_extent_radius",
                            "aligned",       "mask_rotation", "annulus_radius",
                            "annulus_width", "stack_size",    "stack_count",
                            "focus_error",   "sector_errors", "advice",
                            "spoken",        "report"};
    if (!loaded) {
        for (const char* field : fields) {
            line[field] = nullptr;
        }
        return line;
    }
    const CFITSFile& working = session.WorkingImage();
    const LocatedStar& star = session.Star();
    const AnalysisSettings& s = session.Settings();
    line["width"] = working.width;
    line["height"] = working.height;
    // What the search found is no star when nothing stood out of the noise.
    if (pass.starFound) {
        line["star_row"] = star.row;
        line["star_col"] = star.column;
        line["star_row_fine"] = star.rowFine;
        line["star_col_fine"] = star.columnFine;
        line["star_flux"] = star.flux;
    } else {
        for (const char* field :
             {"star_row", "star_col", "star_row_fine", "star_col_fine", "star_flux"}) {
            line[field] = nullptr;
        }
    }
    line["background"] = star.background;
    line["star_extent_radius"] = session.StarExtentRadius();
    line["aligned"] = pass.aligned;
    line["mask_rotation"] = s.maskRotation;
    line["annulus_radius"] = s.annulusRadius;
    line["annulus_width"] = s.annulusWidth;
    line["stack_size"] = session.StackSize();
    line["stack_count"] = session.EffectiveStackCount();
    line["focus_error"] = session.HasFocusError() ? Json(session.FocusError()) : Json(nullptr);
    if (s.maskType == MaskType::Plus && session.HasFocusError()) {
        const auto& sectors = session.SectorFocusErrors();
        line["sector_errors"] = Json::array({sectors[0], sectors[1], sectors[2]});
    } else {
        line["sector_errors"] = nullptr;
    }
    line["advice"] = session.Advice(false);
    line["spoken"] = session.Advice(true);
    line["report"] = session.Report();
    return line;
}

// Why a pass that read its image has no focus error.
const char* NoMeasurementReason(const AnalysisPassResult& pass) {
    return pass.starFound ? "no focus measurement: a zone of the annulus holds too few pixels "
                            "of the spikes to fit a line"
                          : "no focus measurement: no star stands out of the image's noise";
}

// The report with the results box's CR LF line breaks as plain newlines.
std::string TerminalText(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

}  // namespace

void PrintAnalyseHelp(std::ostream& out) {
    out << "Usage: vexalo-cli analyse [OPTIONS] FILE...\n"
           "\n"
           "Runs one focus-analysis pass per image file, in the order given, in one session:\n"
           "the star is tracked and the images are stacked from file to file, exactly as the\n"
           "program does with a capture folder. Prints the results-box report of each pass.\n"
           "\n"
           "Options (defaults in brackets; values out of range are brought into range):\n"
           "  --mask standard|plus   the focus mask: standard, or Plus for focus and\n"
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
           "  --json                 one JSON object per line and file with the fields file,\n"
           "                         loaded, width, height, star_row, star_col, star_row_fine,\n"
           "                         star_col_fine, star_flux, background, star_extent_radius,\n"
           "                         aligned, mask_rotation, annulus_radius, annulus_width,\n"
           "                         stack_size, stack_count, focus_error, sector_errors,\n"
           "                         advice, spoken, report (null where not known;\n"
           "                         focus_error and sector_errors are null when the pass\n"
           "                         measured nothing)\n"
           "  --help                 show this text\n"
           "\n"
           "A file that cannot be read is reported on standard error and the next file goes\n"
           "on. An image in which no star stands out of the noise (a cloud, a shut or\n"
           "saturated camera), or whose star shows too few spike pixels in a zone of the\n"
           "annulus, gives no measurement: its report says \" No focus analysis \", it is\n"
           "reported on standard error, and it is not stacked when it has no star.\n"
           "Exit status: 0 when every file gave a focus error, 1 when any could not be read\n"
           "or gave none, 2 on a usage error.\n";
}

int RunAnalyseCommand(const std::vector<std::string>& arguments, std::ostream& out,
                      std::ostream& err) {
    Options options;
    bool help = false;
    if (!ParseOptions(arguments, options, help, err)) {
        return 2;
    }
    if (help) {
        PrintAnalyseHelp(out);
        return 0;
    }
    CAnalysisSession session(options.settings);
    session.SetActiveOffset(options.offset);
    if (options.alignFirst) {
        session.RequestAlign();
    }
    int status = 0;
    for (const std::string& file : options.files) {
        AnalysisPassResult pass;
        try {
            pass = session.RunAnalysisPass(file);
        } catch (const std::bad_alloc&) {
            pass.outcome = AnalysisPassResult::Outcome::NotLoaded;
            pass.failure = "not enough memory to analyse it";
        }
        const bool analysed = pass.outcome == AnalysisPassResult::Outcome::Completed ||
                              pass.outcome == AnalysisPassResult::Outcome::NotMeasured;
        if (pass.outcome == AnalysisPassResult::Outcome::NotMeasured) {
            err << "vexalo-cli: " << file << ": " << NoMeasurementReason(pass) << '\n';
            status = 1;
        } else if (!analysed) {
            err << "vexalo-cli: " << file << ": "
                << (pass.failure.empty() ? "cannot read the image" : pass.failure) << '\n';
            status = 1;
        }
        if (options.json) {
            out << PassJson(file, pass, session)
                       .dump(-1, ' ', false, Json::error_handler_t::replace)
                << '\n';
        } else if (analysed) {
            out << TerminalText(session.Report()) << "\n\n";
        }
    }
    return status;
}

}  // namespace vexalo
