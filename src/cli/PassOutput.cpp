/*
 * Runs one analysis pass of an image file and prints its outcome, as a single JSON line or as a
 * text report. RunPassOfFile turns a lack of memory into an ordinary not-loaded result, so
 * PrintPass can treat it like any other unreadable file. PrintPass takes the measurements from the
 * session and only the outcome from the pass, so it has to run before the session starts another
 * pass. Results go to out and the reasons for a missing measurement go to err.
 */
#include "cli/PassOutput.h"

#include <algorithm>
#include <new>
#include <nlohmann/json.hpp>

#include "cli/PrintableName.h"

namespace vexalo {

namespace {

using Json = nlohmann::ordered_json;

const char* EstimateName(FocusEstimate estimate) {
    return estimate == FocusEstimate::Fitted ? "fit" : "zones";
}

// Fills the object in the order in which the keys are to appear, because ordered_json keeps
// insertion order. The session is read only for a pass that loaded its image.
Json PassJson(const std::string& file, const AnalysisPassResult& pass,
              const CAnalysisSession& session) {
    // NotMeasured counts as loaded: the image was read, so its size, background and report are
    // still given although there is no focus error.
    const bool loaded = pass.outcome == AnalysisPassResult::Outcome::Completed ||
                        pass.outcome == AnalysisPassResult::Outcome::NotMeasured;
    Json line;
    // A name that is not UTF-8 shows U+FFFD in "file" for each byte that is not; "file_bytes"
    // then holds every byte of the name, so that it can be recovered.
    line["file"] = file;
    if (!IsValidUtf8(file)) {
        line["file_bytes"] = HexBytes(file);
    }
    line["loaded"] = loaded;
    // These are the keys written further down, in the same order, so that the line of a file that
    // failed has the same shape as any other. A field added below has to be added here too.
    const char* fields[] = {"width",
                            "height",
                            "star_row",
                            "star_col",
                            "star_row_fine",
                            "star_col_fine",
                            "star_flux",
                            "background",
                            "star_extent_radius",
                            "aligned",
                            "mask_rotation",
                            "annulus_radius",
                            "annulus_width",
                            "stack_size",
                            "stack_count",
                            "focus_error",
                            "sector_errors",
                            "fit_error",
                            "fit_sector_errors",
                            "fit_confidence",
                            "confidence",
                            "refusal",
                            "estimate",
                            "advice",
                            "spoken",
                            "report"};
    // Returns before the session is touched, since after a failed load it need not describe this
    // file. The refusal is null here as well; PrintPass writes the reason to err.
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
    // focus_error and sector_errors are the zone estimate's reading whichever estimate is in
    // use: the zone fit where the spike lines confirm it.
    const bool zoneMeasured = session.CheckedFocusError() != kNoFocusError;
    // kNoFocusError is a marker, not a reading, so it is written as null. Both branches are
    // wrapped in Json because the conditional operator needs one common type for a number and a
    // null.
    line["focus_error"] = zoneMeasured ? Json(session.CheckedFocusError()) : Json(nullptr);
    if (s.maskType == MaskType::Plus && zoneMeasured) {
        const auto& sectors = session.CheckedSectorErrors();
        line["sector_errors"] = Json::array({sectors[0], sectors[1], sectors[2]});
    } else {
        line["sector_errors"] = nullptr;
    }
    const FittedFocusResult& fitted = session.FittedFocus();
    line["fit_error"] = fitted.measured ? Json(fitted.error) : Json(nullptr);
    if (s.maskType == MaskType::Plus && fitted.measured) {
        const auto& sectors = fitted.sectorErrors;
        line["fit_sector_errors"] = Json::array({sectors[0], sectors[1], sectors[2]});
    } else {
        line["fit_sector_errors"] = nullptr;
    }
    line["fit_confidence"] = fitted.measured ? Json(fitted.confidence) : Json(nullptr);
    // The trust in the reading the advice gives, and why there is none.
    line["confidence"] = session.HasFocusError() ? Json(session.Confidence()) : Json(nullptr);
    // This hangs on the same test as confidence, the other way round: when one of the two is
    // given, the other is null.
    line["refusal"] = session.HasFocusError() ? Json(nullptr) : Json(session.Refusal());
    line["estimate"] = EstimateName(s.estimate);
    line["advice"] = session.Advice(false);
    line["spoken"] = session.Advice(true);
    line["report"] = session.Report();
    return line;
}

// Why a pass that read its image has no focus error from the estimate in use.
std::string NoMeasurementReason(const AnalysisPassResult& pass) {
    // The missing star is tested first, so it outranks whatever refusal the pass carries.
    if (!pass.starFound) {
        return std::string("no focus measurement: ") + kRefusalNoStar;
    }
    return "no focus measurement: " +
           (pass.refusal.empty() ? std::string(kRefusalNoSpikes) : pass.refusal);
}

// The report with the results box's CR LF line breaks as plain newlines.
std::string TerminalText(std::string text) {
    // Removes each CR wherever it stands, so "a\r\nb" becomes "a\nb".
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

}  // namespace

AnalysisPassResult RunPassOfFile(CAnalysisSession& session, const std::string& file) {
    AnalysisPassResult pass;
    try {
        pass = session.RunAnalysisPass(file);
    } catch (const std::bad_alloc&) {
        // Starts from a fresh result, so that nothing but the outcome and the reason is set. With
        // NotLoaded, PrintPass does not read the session, whose pass was cut short by the
        // exception.
        pass = AnalysisPassResult{};
        pass.outcome = AnalysisPassResult::Outcome::NotLoaded;
        pass.failure = "not enough memory to analyse it";
    }
    return pass;
}

bool PrintPass(const std::string& file, const AnalysisPassResult& pass,
               const CAnalysisSession& session, bool json, std::ostream& out, std::ostream& err) {
    const bool analysed = pass.outcome == AnalysisPassResult::Outcome::Completed ||
                          pass.outcome == AnalysisPassResult::Outcome::NotMeasured;
    bool measured = true;
    // A pass without a measurement explains itself on err and still prints its JSON line or report
    // on out below.
    if (pass.outcome == AnalysisPassResult::Outcome::NotMeasured) {
        err << "vexalo-cli: " << TerminalName(file) << ": " << NoMeasurementReason(pass) << '\n';
        measured = false;
    } else if (!analysed) {
        // The failure text is escaped like the file name, so control characters in it do not reach
        // the terminal.
        err << "vexalo-cli: " << TerminalName(file) << ": "
            << (pass.failure.empty() ? "cannot read the image" : TerminalName(pass.failure))
            << '\n';
        measured = false;
    }
    if (json) {
        // The indent of -1 keeps the object on one line. The replace handler matters for names
        // that are not UTF-8: the default handler of dump would throw on them.
        out << PassJson(file, pass, session).dump(-1, ' ', false, Json::error_handler_t::replace)
            << '\n';
    } else if (analysed) {
        out << TerminalText(session.Report()) << "\n\n";
    }
    // Flushed after each pass, so that a program reading through a pipe gets the line at once.
    out.flush();
    return measured;
}

}  // namespace vexalo
