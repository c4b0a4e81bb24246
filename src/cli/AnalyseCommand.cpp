/*
 * Runs one analysis pass for each file named on the command line, in a single session, and turns
 * the outcome into an exit status. Parsing separates three endings before a session exists: a
 * usage error gives 2, a help request prints to out and gives 0, otherwise the passes start. The
 * settings enter the session through its constructor, and the offset and the align request follow
 * before the first file. RunPassOfFile does the work of a pass and PrintPass reports it.
 */
#include "cli/AnalyseCommand.h"

#include "analysis/CAnalysisSession.h"
#include "cli/AnalysisOptions.h"
#include "cli/PassOutput.h"

namespace vexalo {

namespace {

struct Options {
    AnalysisOptions analysis;
    std::vector<std::string> files;
};

// Parses the arguments; on a usage error writes it to err and answers false.
bool ParseOptions(const std::vector<std::string>& arguments, Options& options, bool& help,
                  std::ostream& err) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // An empty argument and a lone dash count as file names, and after -- so does every
        // further argument: '-- -x.fit' names the file -x.fit.
        if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
            options.files.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help" || argument == "-h") {
            // Help ends the parsing at once, so a missing file or a bad option further on no
            // longer matters; a bad option before it has already been refused.
            help = true;
            return true;
        } else {
            // The parser moves i onto the option's value when it takes one, so the loop's own step
            // then lands on the next argument.
            switch (ParseAnalysisOption(arguments, i, options.analysis, "analyse", err)) {
                case OptionParse::Taken:
                    break;
                case OptionParse::Refused:
                    return false;
                case OptionParse::NotMine:
                    return UsageError("analyse", "unknown option " + argument, err);
            }
        }
    }
    if (!help && options.files.empty()) {
        return UsageError("analyse", "no file given", err);
    }
    return true;
}

}  // namespace

void PrintAnalyseHelp(std::ostream& out) {
    out << "Usage: vexalo-cli analyse [OPTIONS] FILE...\n"
           "\n"
           "Runs one focus-analysis pass per image file, in the order given, in one session:\n"
           "the star is tracked and the images are stacked from file to file, exactly as the\n"
           "program does with a capture folder. Prints the results-box report of each pass.\n"
           "\n"
           "Options (defaults in brackets; values out of range are brought into range):\n";
    PrintAnalysisOptionsHelp(out);
    out << "  --help                 show this text\n"
           "\n"
           "A file that cannot be read is reported on standard error and the next file goes\n"
           "on. An image in which no star stands out of the noise (a cloud, a shut or\n"
           "saturated camera), or whose spikes do not show the chosen mask's pattern (no\n"
           "mask, the other mask, spikes too faint or cut off by a small frame), gives no\n"
           "measurement rather than a guess: its report says \" No focus analysis \", the\n"
           "reason is given on standard error and in the JSON, and it is not stacked when it\n"
           "has no star.\n"
           "With --estimate fit the advice, the report and the exit status follow the fitted\n"
           "estimate, and a pass in which it finds no spike lines to fit gives no measurement.\n"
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
    CAnalysisSession session(options.analysis.settings);
    ApplyAnalysisOptions(options.analysis, session);
    int status = 0;
    for (const std::string& file : options.files) {
        const AnalysisPassResult pass = RunPassOfFile(session, file);
        if (!PrintPass(file, pass, session, options.analysis.json, out, err)) {
            // One failed pass fixes the status at 1 for good; the loop still goes on to the
            // remaining files.
            status = 1;
        }
    }
    return status;
}

}  // namespace vexalo
