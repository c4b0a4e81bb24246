/*
 * Picks the command named by the first argument and hands it the remaining arguments with the
 * standard output and error streams. The command's return value becomes the exit status of the
 * process. main wraps this dispatch, so a standard exception that leaves a command is turned into
 * one line on standard error.
 */
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "cli/AnalyseCommand.h"
#include "cli/FocuserCommand.h"
#include "cli/InfoCommand.h"
#include "cli/SimulateCommand.h"
#include "cli/WatchCommand.h"

namespace {

void PrintUsage(std::ostream& out) {
    out << "Usage: vexalo-cli COMMAND [OPTIONS] FILE...|FOLDER\n"
           "\n"
           "Vexalo's focus-analysis core on the command line.\n"
           "\n"
           "Commands:\n"
           "  info     read image files and print their size, type and statistics\n"
           "  analyse  measure the focus error of a sequence of star images\n"
           "  simulate write star images through a focus mask into a folder, with truth\n"
           "  watch    follow a capture folder and analyse each image the capture program\n"
           "           finishes, as the program does\n"
           "  focuser  list, query and move focusers (simulator, INDI, Alpaca), and focus\n"
           "           automatically from the images of a capture folder\n"
           "\n"
           "Run 'vexalo-cli COMMAND --help' for the options of a command.\n";
}

// Returns 0 for help, 2 for a missing or unknown command, and otherwise what the command returned.
int Run(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty()) {
        // Usage that was asked for goes to standard output; usage after an error goes to standard
        // error, which keeps it out of piped output.
        PrintUsage(std::cerr);
        return 2;
    }
    const std::string& command = arguments.front();
    // The command name is dropped, so a command's parser finds its first argument at index 0.
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    if (command == "--help" || command == "-h" || command == "help") {
        PrintUsage(std::cout);
        return 0;
    }
    if (command == "analyse" || command == "analyze") {
        return vexalo::RunAnalyseCommand(rest, std::cout, std::cerr);
    }
    if (command == "simulate") {
        return vexalo::RunSimulateCommand(rest, std::cout, std::cerr);
    }
    if (command == "watch") {
        return vexalo::RunWatchCommand(rest, std::cout, std::cerr);
    }
    if (command == "focuser") {
        return vexalo::RunFocuserCommand(rest, std::cout, std::cerr);
    }
    if (command == "info") {
        return vexalo::RunInfoCommand(rest, std::cout, std::cerr);
    }
    std::cerr << "vexalo-cli: unknown command '" << command << "'\n";
    PrintUsage(std::cerr);
    return 2;
}

}  // namespace

// Whatever a command did not handle ends the program with a plain message and status 1, not
// with the runtime's report of an uncaught exception.
int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        // This handler has to stand before the one for std::exception, its base class, or it would
        // not be reached.
        std::cerr << "vexalo-cli: not enough memory\n";
    } catch (const std::exception& error) {
        std::cerr << "vexalo-cli: " << error.what() << '\n';
    }
    // Reached only from the handlers, as the try block returns.
    return 1;
}
