#include "focuser/CFocuserControl.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "analysis/ResultText.h"

namespace vexalo {

namespace {

// x truncated toward zero into the 32-bit range.
std::int32_t TruncateToInt32(double x) {
    constexpr double lowest = std::numeric_limits<std::int32_t>::min();
    constexpr double highest = std::numeric_limits<std::int32_t>::max();
    if (std::isnan(x)) {
        return 0;
    }
    return static_cast<std::int32_t>(std::clamp(x, lowest, highest));
}

// Zero counts as positive.
bool SameSign(double a, double b) {
    return (a < 0.0) == (b < 0.0);
}

}  // namespace

CFocuserControl::CFocuserControl(IFocuserOperations& focuser, IFocuserControlHost& host)
    : m_focuser(focuser), m_host(host) {}

// ---------------------------------------------------------------------------------------------
// Link

int CFocuserControl::Link(std::string& identifier, bool showChooser) {
    m_focuser.InvokeMethod("Dispose");
    m_focuser.Release();
    const auto report = [this, &identifier] {
        const std::string text = m_focuser.ErrorMessage(identifier);
        if (!text.empty()) {
            m_host.ShowFocuserError(text);
        }
    };
    if (!m_focuser.Open(identifier, showChooser)) {
        report();
        return 0;
    }
    if (m_focuser.GetBool("Link") == 0) {
        // Read back false without an error: not linked, and nothing to say.
        report();
        return 0;
    }
    m_focuser.InvokeMethod("Halt");
    m_absolute = m_focuser.GetBool("Absolute") != 0;
    m_tempCompAvailable = m_focuser.GetBool("TempCompAvailable") != 0;
    // A maximum that cannot be read, or reads below what a move needs, leaves -1: moves are
    // then refused with the reason kept here.
    m_limitProblem.clear();
    const char* limitMember = m_absolute ? "MaxStep" : "MaxIncrement";
    const std::int32_t limit = m_focuser.GetLong(limitMember);
    const std::int32_t lowest = m_absolute ? 0 : 1;
    std::int32_t& kept = m_absolute ? m_maxStep : m_maxIncrement;
    kept = -1;
    if (m_focuser.ErrorCode() != 0) {
        m_limitProblem = m_focuser.DescribeError();
    } else if (limit < lowest) {
        m_limitProblem = std::string(limitMember) + " read " + std::to_string(limit);
    } else {
        kept = limit;
    }
    return 1;
}

int CFocuserControl::Unlink() {
    m_focuser.InvokeMethod("Dispose");
    m_focuser.Release();
    return 0;
}

bool CFocuserControl::IsMoving() {
    return m_host.Values().linked && m_focuser.GetBool("IsMoving") == 1;
}

// ---------------------------------------------------------------------------------------------
// Moves

std::int32_t CFocuserControl::MoveFocuser(std::int32_t amount, const double* error) {
    m_moveFailure.clear();
    std::int64_t total = 0;
    for (;;) {
        const FocuserValues values = m_host.PullValues();
        if (amount == 0) {
            double e = error != nullptr ? *error : m_host.CurrentFocusError();
            if (e == kNoFocusError) {
                e = 0.0;
            }
            amount = TruncateToInt32(e * values.rate + 0.5);
        }
        if (amount == 0 || !values.linked) {
            break;
        }
        const std::int32_t moved = MoveOnce(amount);
        if (moved == 0) {
            break;
        }
        total += moved;
        // The rest, while each part went the way asked and not beyond: a relative focuser
        // moves in parts of at most its maximum increment; an absolute one stops once its
        // clamped target is where it stands (or when it stood elsewhere than it said).
        const bool sameWay = (moved > 0) == (amount > 0);
        if (moved == amount || !sameWay ||
            std::abs(static_cast<std::int64_t>(moved)) >
                std::abs(static_cast<std::int64_t>(amount))) {
            break;
        }
        amount -= moved;
    }
    if (!m_moveFailure.empty() && m_mode == FocusSequenceMode::Idle && !m_focuser.StopRequested()) {
        m_host.MoveFailed(m_moveFailure);
    }
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        total, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::int32_t CFocuserControl::RefuseMove(std::string why) {
    m_moveFailure = std::move(why);
    return 0;
}

std::int32_t CFocuserControl::MoveOnce(std::int32_t amount) {
    const auto stopped = [this] { return m_focuser.StopRequested(); };
    if (stopped()) {
        return RefuseMove("The move was stopped.");
    }
    m_focuser.WaitWhileMoving();
    if (stopped()) {
        return RefuseMove("The move was stopped.");
    }
    // A focuser that cannot say whether it still moves, or still moves at the limit, is not
    // sent another move.
    if (m_focuser.ErrorCode() != 0) {
        return RefuseMove("The focuser's " + m_focuser.DescribeError() + ", so it was not moved.");
    }
    std::int32_t argument = 0;
    std::int64_t moved = 0;
    if (m_absolute) {
        // Without a sound maximum there is no range to move within; without a sound position
        // there is nothing to move from: a target computed from -1, a clamped NaN or a
        // wrapped number would drive the focuser to an end of its travel.
        if (m_maxStep < 0) {
            return RefuseMove("The focuser's highest position (MaxStep) is not known (" +
                              (m_limitProblem.empty() ? std::string("not read") : m_limitProblem) +
                              "), so it was not moved.");
        }
        const auto readPosition = [this](std::int32_t& position) -> bool {
            position = m_focuser.GetLong("Position");
            if (m_focuser.ErrorCode() != 0) {
                m_moveFailure =
                    "The focuser's " + m_focuser.DescribeError() + ", so it was not moved.";
                return false;
            }
            if (position < 0 || position > m_maxStep) {
                m_moveFailure = "The focuser reported its position as " + std::to_string(position) +
                                ", outside its range 0 to " + std::to_string(m_maxStep) +
                                ", so it was not moved.";
                return false;
            }
            return true;
        };
        std::int32_t position = 0;
        if (!readPosition(position)) {
            return 0;
        }
        const std::int64_t target =
            std::clamp<std::int64_t>(static_cast<std::int64_t>(position) + amount, 0, m_maxStep);
        std::int32_t now = 0;
        if (!readPosition(now)) {
            return 0;
        }
        argument = static_cast<std::int32_t>(target);
        moved = target - now;  // both within 0..MaxStep: fits 32 bits
    } else {
        if (m_maxIncrement < 1) {
            return RefuseMove("The focuser's largest move (MaxIncrement) is not known (" +
                              (m_limitProblem.empty() ? std::string("not read") : m_limitProblem) +
                              "), so it was not moved.");
        }
        argument = std::clamp(amount, -m_maxIncrement, m_maxIncrement);
        moved = argument;
    }
    // Temperature compensation would move the focuser on its own: off for the move.
    int compensation = 0;
    if (m_tempCompAvailable) {
        compensation = m_focuser.GetBool("TempComp");
        if (compensation == 1) {
            m_focuser.PutBool("TempComp", false);
        }
    }
    m_focuser.InvokeMethodLong("Move", argument);
    const bool sent = m_focuser.ErrorCode() == 0;
    const std::string refused = sent ? std::string() : m_focuser.DescribeError();
    if (sent) {
        // Settling time by the size of the move: a millisecond per unit and a quarter second,
        // at most kMaxSettleSeconds; a stop request ends it early.
        const double pause = std::abs(static_cast<double>(moved)) * 0.001 + 0.25;
        m_focuser.WaitSeconds(std::min(pause, kMaxSettleSeconds));
    }
    if (compensation == 1) {
        m_focuser.PutBool("TempComp", true);
    }
    if (!sent) {
        // A Move the focuser refused moved nothing.
        return RefuseMove("The focuser's " + refused + ".");
    }
    const auto result = static_cast<std::int32_t>(moved);
    m_host.Moved(argument, result);
    return result;
}

std::int32_t CFocuserControl::StepIn() {
    double value = m_host.PullValues().pixelStep;
    if (m_host.Values().focusInDown) {
        value = -value;
    }
    return MoveFocuser(0, &value);
}

std::int32_t CFocuserControl::StepOut() {
    double value = -m_host.PullValues().pixelStep;
    if (m_host.Values().focusInDown) {
        value = -value;
    }
    return MoveFocuser(0, &value);
}

// ---------------------------------------------------------------------------------------------
// Sequences

void CFocuserControl::StartCalibration() {
    m_failureText.clear();
    m_movingSince.reset();
    m_calibrationTotal = 0;
    m_count = -1;
    m_resultsSinceMove = 0;
    m_mode = FocusSequenceMode::Calibrating;
    m_outcome = SequenceOutcome::Running;
    m_outcomeMessage = 0;
    const FocuserValues values = m_host.PullValues();
    m_calibrationUnit = TruncateToInt32(std::fabs(values.rate) + 0.5);
    if (values.rate == 0.0 || m_calibrationUnit == 0) {
        m_calibrationUnit = 1;
    }
    ReportSequence();
}

void CFocuserControl::StartAutoFocus() {
    m_failureText.clear();
    m_movingSince.reset();
    m_referenceError = m_host.CurrentFocusError();
    m_count = 0;
    m_resultsSinceMove = -2;
    m_mode = FocusSequenceMode::AutoFocusing;
    m_outcome = SequenceOutcome::Running;
    m_outcomeMessage = 0;
    ReportSequence();
    if (MoveFocuser(0, nullptr) == 0) {
        EndAfterEmptyMove();
    }
}

void CFocuserControl::Halt() {
    m_focuser.InvokeMethod("Halt");
    const bool wasRunning = m_mode != FocusSequenceMode::Idle;
    m_mode = FocusSequenceMode::Idle;
    if (wasRunning && m_outcome == SequenceOutcome::Running) {
        m_outcome = SequenceOutcome::Cancelled;
    }
    ReportSequence();
}

void CFocuserControl::EndSequence(SequenceOutcome outcome, int message) {
    m_outcome = outcome;
    m_outcomeMessage = message;
    Halt();
    if (message != 0) {
        m_host.ShowSequenceMessage(message);
    }
}

void CFocuserControl::FailSequence(const std::string& why) {
    const char* name = m_mode == FocusSequenceMode::Calibrating ? "Calibration" : "Auto-focus";
    m_failureText = std::string(name) + " failed to run to successful completion.\r\n\r\n" + why +
                    "\r\n\r\nThe focuser was halted.";
    EndSequence(SequenceOutcome::Failed, 0);
    m_host.ShowSequenceFailure(m_failureText);
}

bool CFocuserControl::EndAfterEmptyMove() {
    if (m_focuser.StopRequested()) {
        EndSequence(SequenceOutcome::Cancelled, 0);
        return true;
    }
    if (!m_moveFailure.empty()) {
        FailSequence(m_moveFailure);
        return true;
    }
    return false;
}

void CFocuserControl::ReportSequence() {
    m_host.SequenceChanged(m_mode, m_mode == FocusSequenceMode::Calibrating ? m_count + 1 : 0);
}

void CFocuserControl::StepFocusSequence() {
    const FocuserValues values = m_host.Values();
    if (!values.linked) {
        return;
    }
    // A pass that ends while the focuser moves is not counted. A running sequence gives up
    // on a focuser that cannot say whether it moves, and on one that keeps saying so past the
    // limit: a link that stopped answering must not keep it running.
    const bool moving = m_focuser.GetBool("IsMoving") == 1;
    if (m_mode == FocusSequenceMode::Idle) {
        return;
    }
    if (m_focuser.ErrorCode() != 0) {
        FailSequence("The focuser's " + m_focuser.DescribeError() + ".");
        return;
    }
    if (moving) {
        const auto now = m_focuser.Now();
        if (!m_movingSince) {
            m_movingSince = now;
        } else if (now - *m_movingSince >= m_focuser.MoveWaitLimit()) {
            FailSequence("The focuser still reports moving (IsMoving) after " +
                         std::to_string(static_cast<long long>(
                             std::lround(m_focuser.MoveWaitLimit().count()))) +
                         " s.");
        }
        return;
    }
    m_movingSince.reset();
    // Nor is a pass that measured nothing (no star, too few spike pixels): its "error" is the
    // no-measurement mark, not a focus error to calibrate or focus with.
    const double error = m_host.CurrentFocusError();
    if (error == kNoFocusError) {
        return;
    }
    ++m_resultsSinceMove;
    if (m_resultsSinceMove <= std::max(values.stackCount, 3)) {
        return;
    }
    if (m_mode == FocusSequenceMode::Calibrating) {
        StepCalibration(error);
    } else {
        StepAutoFocus(error);
    }
}

void CFocuserControl::StepCalibration(double error) {
    ++m_count;
    if (m_count == 0) {
        m_referenceError = error;
    }
    m_errorChange = m_referenceError - error;
    if (std::fabs(m_errorChange) >= kCalibrationChange) {
        const double rate = static_cast<double>(m_calibrationTotal) / m_errorChange;
        m_host.SetFocuserRate(rate);
        EndSequence(SequenceOutcome::Calibrated, 0);
        return;
    }
    if (m_count >= kCalibrationMoves) {
        EndSequence(SequenceOutcome::GaveUp, kMessageCalibrationMoves);
        return;
    }
    m_resultsSinceMove = -2;
    ReportSequence();
    const std::int64_t units =
        static_cast<std::int64_t>(CalibrationMultiplier()) * m_calibrationUnit;
    const std::int32_t moved = MoveFocuser(static_cast<std::int32_t>(std::min<std::int64_t>(
                                               units, std::numeric_limits<std::int32_t>::max())),
                                           nullptr);
    m_calibrationTotal = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        static_cast<std::int64_t>(m_calibrationTotal) + moved,
        std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    if (moved == 0 && !EndAfterEmptyMove()) {
        // Nothing failed: the focuser stands at the end of its travel.
        EndSequence(SequenceOutcome::GaveUp, kMessageCalibrationLimit);
    }
}

int CFocuserControl::CalibrationMultiplier() const {
    if (m_count <= 0) {
        return 1;
    }
    const double unit = m_calibrationUnit;
    const double total = m_calibrationTotal;
    const std::int64_t unitsSoFar = TruncateToInt32(total / unit + 0.5);
    const double change = std::fabs(m_errorChange);
    std::int64_t r = 0;
    if (change > 0.1) {
        const double perUnit = total != 0.0 ? change / total : 1.0;
        r = TruncateToInt32((3.0 - change) / perUnit / unit + 0.5);
    } else {
        r = 6 * unitsSoFar;
    }
    r = std::max<std::int64_t>(r, 1);
    // At most six times the units moved so far, but never no move at all: a multiple of 0
    // would ask MoveFocuser for a pulse from the focus error instead of a calibration move.
    if (r >= 6 * unitsSoFar && unitsSoFar > 0) {
        r = 6 * unitsSoFar;
    }
    return static_cast<int>(std::clamp<std::int64_t>(r, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

void CFocuserControl::StepAutoFocus(double error) {
    const FocuserValues values = m_host.Values();
    if (std::fabs(error) <= values.tolerance) {
        EndSequence(SequenceOutcome::Focused, 0);
        return;
    }
    const bool improved = std::fabs(m_referenceError) > std::fabs(error);
    if (improved && m_count < kAutoFocusPulses) {
        m_referenceError = error;
        ++m_count;
        m_resultsSinceMove = -2;
        if (MoveFocuser(0, nullptr) == 0) {
            EndAfterEmptyMove();
        }
        return;
    }
    const bool same = SameSign(error, m_referenceError);
    const int message = !improved ? (same ? kMessageWorseSameSide : kMessageWorseOtherSide)
                                  : (same ? kMessagePulsesSameSide : kMessagePulsesOtherSide);
    EndSequence(SequenceOutcome::GaveUp, message);
}

}  // namespace vexalo
