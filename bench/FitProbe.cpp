// Prints the fitted focus estimate of image files with the details behind it, one JSON line per
// file: each file is analysed on its own (one pass, a fresh session), and the fit runs on the
// pass's stacked image and star centre.
//
//   vexalo-fit-probe [--mask standard|plus] [--rotation F] FILE...
//     --rotation F  the mask rotation (degrees) instead of detecting it
//     --repeat N    runs the fit N times and gives the shortest time
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/CAnalysisSession.h"
#include "analysis/FittedFocusEstimate.h"

int main(int argc, char** argv) {
    vexalo::AnalysisSettings settings;
    std::vector<std::string> files;
    int repeat = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--mask" && i + 1 < argc) {
            settings.maskType = std::string(argv[++i]) == "plus" ? vexalo::MaskType::Plus
                                                                 : vexalo::MaskType::Standard;
        } else if (argument == "--rotation" && i + 1 < argc) {
            settings.maskRotation = std::atoi(argv[++i]);
            settings.autoDetectMask = false;
        } else if (argument == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else {
            files.push_back(argument);
        }
    }
    for (const std::string& file : files) {
        vexalo::CAnalysisSession session(settings);
        const vexalo::AnalysisPassResult pass = session.RunAnalysisPass(file);
        vexalo::FittedFocusResult fit;
        double ms = 1e300;
        for (int i = 0; i < repeat; ++i) {
            const auto start = std::chrono::steady_clock::now();
            fit = vexalo::FitFocusError(session.StackedImage(), session.Settings().maskType,
                                        session.Settings().maskRotation,
                                        session.StackCentreColumn(), session.StackCentreRow(), 0.0);
            ms = std::min(ms, std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - start)
                                  .count());
        }
        std::printf(
            "{\"file\":\"%s\",\"rotation\":%d,\"zone_error\":%.4f,\"measured\":%s,"
            "\"fit_error\":%.4f,\"sectors\":[%.4f,%.4f,%.4f],\"confidence\":%.3f,"
            "\"fit_rotation\":%.3f,\"inner\":%.0f,\"outer\":%.0f,\"snr\":%.1f,"
            "\"residual_ratio\":%.3f,\"ms\":%.1f,\"lines\":[",
            file.c_str(), session.Settings().maskRotation, pass.focusError,
            fit.measured ? "true" : "false", fit.error, fit.sectorErrors[0], fit.sectorErrors[1],
            fit.sectorErrors[2], fit.confidence, fit.rotation, fit.innerRadius, fit.outerRadius,
            fit.signalToNoise, fit.residualRatio, ms);
        for (int i = 0; i < fit.lineCount; ++i) {
            std::printf("%s[%.4f,%.4f]", i == 0 ? "" : ",", fit.lines[i].angle,
                        fit.lines[i].offset);
        }
        std::printf("],\"centre\":[%d,%d]}\n", session.StackCentreRow(),
                    session.StackCentreColumn());
    }
    return 0;
}
