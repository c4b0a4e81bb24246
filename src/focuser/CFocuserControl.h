#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "analysis/FocusSequenceMode.h"
#include "focuser/IFocuserOperations.h"

namespace vexalo {

// The focusing values the moves use, as the controls show them when a move starts.
struct FocuserValues {
    double rate = 0.0;        // focuser units (steps or milliseconds) per pixel of focus error
    double tolerance = 1.0;   // auto-focus error tolerance, pixels
    double pixelStep = 1.0;   // pixel step size, pixels
    bool focusInDown = true;  // reverse focus adjustment direction
    int stackCount = 1;       // N, 1..15
    bool linked = false;      // a focuser is linked
};

// What the focuser control needs from its owner: the main window, or the command line.
class IFocuserControlHost {
public:
    virtual ~IFocuserControlHost() = default;

    // The values as the controls show them now; a window first takes over what was just typed.
    virtual FocuserValues PullValues() = 0;
    // The values as they are, without looking at the controls.
    virtual FocuserValues Values() const = 0;
    // A calibration found a new rate: it becomes the setting and the controls show it.
    virtual void SetFocuserRate(double rate) = 0;
    // The focus error of the newest pass, kNoFocusError when none was measured.
    virtual double CurrentFocusError() const = 0;
    // A sequence message (229 to 232, 265, 266) from the string table.
    virtual void ShowSequenceMessage(int stringId) = 0;
    // The message of a focuser error of the link sequence (never empty).
    virtual void ShowFocuserError(const std::string& text) = 0;
    // A sequence ended because a focuser call failed or the focuser reported what cannot be
    // moved from; the text names what failed (never empty). Shown as a focuser error unless
    // the owner says it otherwise.
    virtual void ShowSequenceFailure(const std::string& text) { ShowFocuserError(text); }
    // The sequence mode or the calibration pass changed; the analysis stacks and reports by it.
    virtual void SequenceChanged(FocusSequenceMode mode, int calibrationPass) = 0;
    // A move was sent: the focuser units moved (for the command line's log).
    virtual void Moved(std::int32_t /*amount*/, std::int32_t /*moved*/) {}
    // A move outside a sequence (a pulse, a step, a move asked for) was refused or failed:
    // why, naming what failed (the same text as MoveFailure()). Not called for a stop.
    virtual void MoveFailed(const std::string& /*why*/) {}
};

// How the last sequence ended. Failed: a focuser call failed, the focuser reported a position
// it cannot be moved from, or it kept reporting a move past the limit (FailureText says which).
enum class SequenceOutcome { None, Running, Calibrated, Focused, GaveUp, Cancelled, Failed };

// The focuser's link, moves and sequences, on top of the focuser binding: the link and unlink
// sequences, MoveFocuser (a pulse from a focus error and the rate, or a given amount), the pixel
// steps, the calibration of the rate and the auto-focus, both driven by the end of every
// analysis pass (StepFocusSequence). Everything runs on the caller's thread and blocks it while
// the focuser moves and for the pause after each move.
class CFocuserControl {
public:
    static constexpr double kCalibrationChange = 2.5;  // pixels of error change that calibrate
    static constexpr int kCalibrationMoves = 6;
    static constexpr int kAutoFocusPulses = 5;  // after the first

    // Sequence messages.
    static constexpr int kMessageWorseSameSide = 229;
    static constexpr int kMessageWorseOtherSide = 230;
    static constexpr int kMessagePulsesSameSide = 231;
    static constexpr int kMessagePulsesOtherSide = 232;
    static constexpr int kMessageCalibrationLimit = 265;
    static constexpr int kMessageCalibrationMoves = 266;

    // The longest pause after a Move, whatever its size: a millisecond per unit moved and a
    // quarter second, but never more than this.
    static constexpr double kMaxSettleSeconds = 30.0;

    CFocuserControl(IFocuserOperations& focuser, IFocuserControlHost& host);

    // The link sequence: the held driver is disposed of and released, then the one of
    // `identifier` (the chooser's answer when showChooser is set) is opened, linked, halted
    // and asked what it is. 1 when linked; on failure the error's message is shown.
    int Link(std::string& identifier, bool showChooser);
    // Disposes of and releases the driver; 0.
    int Unlink();

    // Moves by `amount` focuser units, or when amount is 0 by the focus error (*error, or
    // the current one) times the rate. Returns the units actually moved. The focuser is only
    // moved from a position it reported within 0 to its maximum step (absolute), or by at most
    // its maximum increment (relative); when a driver call fails, the focuser reports such a
    // position or a move is still running at the limit, nothing more is moved and
    // MoveFailure() says why. A stop request ends the move before its next part.
    std::int32_t MoveFocuser(std::int32_t amount, const double* error);
    // Why the last MoveFocuser moved nothing (or less than asked), as a sentence naming what
    // failed; empty when it did not fail (a limit reached, or the amount was 0).
    const std::string& MoveFailure() const { return m_moveFailure; }
    // The text a failed sequence ended with; empty unless Outcome() is Failed.
    const std::string& FailureText() const { return m_failureText; }
    std::int32_t StepIn();
    std::int32_t StepOut();

    void StartCalibration();
    void StartAutoFocus();
    // One step of the running sequence; called at the end of every analysis pass.
    void StepFocusSequence();
    // Halts the focuser and ends any sequence.
    void Halt();

    FocusSequenceMode Mode() const { return m_mode; }
    // Linked and the driver reports a move.
    bool IsMoving();
    // The multiple of the calibration unit for the next calibration move.
    int CalibrationMultiplier() const;

    // What the link read from the driver.
    bool Absolute() const { return m_absolute; }
    bool TempCompAvailable() const { return m_tempCompAvailable; }
    std::int32_t MaxStep() const { return m_maxStep; }
    std::int32_t MaxIncrement() const { return m_maxIncrement; }

    // The sequence state.
    int ResultsSinceMove() const { return m_resultsSinceMove; }
    int Count() const { return m_count; }
    double ReferenceError() const { return m_referenceError; }
    std::int32_t CalibrationUnit() const { return m_calibrationUnit; }
    std::int32_t CalibrationTotal() const { return m_calibrationTotal; }
    SequenceOutcome Outcome() const { return m_outcome; }
    // The message the last sequence gave up with (0: none).
    int OutcomeMessage() const { return m_outcomeMessage; }

private:
    // One part of a move: at most one Move call. Returns the units it moved.
    std::int32_t MoveOnce(std::int32_t amount);
    // Records why a move part moved nothing; returns 0.
    std::int32_t RefuseMove(std::string why);
    void EndSequence(SequenceOutcome outcome, int message);
    // Ends the running sequence (halted) with a text naming what failed.
    void FailSequence(const std::string& why);
    // After a sequence move that moved nothing: cancelled, failed or (for a calibration) the
    // limit. True when the sequence ended.
    bool EndAfterEmptyMove();
    void StepCalibration(double error);
    void StepAutoFocus(double error);
    void ReportSequence();

    IFocuserOperations& m_focuser;
    IFocuserControlHost& m_host;

    bool m_absolute = false;
    bool m_tempCompAvailable = false;
    std::int32_t m_maxStep = -1;
    std::int32_t m_maxIncrement = -1;
    std::string m_limitProblem;  // why the link has no sound maximum, in words

    FocusSequenceMode m_mode = FocusSequenceMode::Idle;
    int m_resultsSinceMove = 0;
    int m_count = 0;
    double m_referenceError = 0.0;
    double m_errorChange = 0.0;
    std::int32_t m_calibrationUnit = 1;
    std::int32_t m_calibrationTotal = 0;
    SequenceOutcome m_outcome = SequenceOutcome::None;
    int m_outcomeMessage = 0;
    std::string m_moveFailure;
    std::string m_failureText;
    // When a running sequence first found the focuser moving, for the limit on a stuck move.
    std::optional<std::chrono::steady_clock::time_point> m_movingSince;
};

}  // namespace vexalo
