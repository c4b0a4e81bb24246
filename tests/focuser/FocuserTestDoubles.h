#pragma once

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "focuser/IFocuserClock.h"
#include "focuser/IFocuserDriver.h"

namespace vexalo::testing {

// A driver that answers each member (and call kind) from a script and records every call.
// A scripted member answers its answers in turn and then repeats the last one; a member
// without a script is NotFound.
class ScriptedFocuserDriver final : public IFocuserDriver {
public:
    struct RecordedCall {
        std::string member;
        MemberKind kind;
        std::vector<DriverValue> arguments;
    };

    explicit ScriptedFocuserDriver(std::string identifier = "indi://scripted:1/Focuser")
        : m_identifier(std::move(identifier)) {}

    ScriptedFocuserDriver& Answer(const std::string& member, MemberKind kind,
                                  std::vector<MemberCall> answers) {
        m_script[{member, kind}] = std::deque<MemberCall>(answers.begin(), answers.end());
        return *this;
    }

    MemberCall Call(std::string_view member, MemberKind kind,
                    const std::vector<DriverValue>& arguments) override {
        calls.push_back({std::string(member), kind, arguments});
        const auto found = m_script.find({std::string(member), kind});
        if (found == m_script.end() || found->second.empty()) {
            return {CallOutcome::NotFound, {}, "no script for " + std::string(member)};
        }
        MemberCall answer = found->second.front();
        if (found->second.size() > 1) {
            found->second.pop_front();
        }
        return answer;
    }

    const std::string& Identifier() const override { return m_identifier; }

    std::size_t CallsOf(const std::string& member) const {
        std::size_t n = 0;
        for (const auto& c : calls) {
            n += c.member == member ? 1 : 0;
        }
        return n;
    }

    std::vector<RecordedCall> calls;

private:
    std::string m_identifier;
    std::map<std::pair<std::string, MemberKind>, std::deque<MemberCall>> m_script;
};

inline MemberCall OkCall(DriverValue value = {}) {
    return {CallOutcome::Ok, std::move(value), {}};
}
inline MemberCall NotFoundCall() {
    return {CallOutcome::NotFound, {}, "not there"};
}
inline MemberCall FailedCall() {
    return {CallOutcome::Failed, {}, "it broke"};
}

// A clock that stands still until a sleep moves it on by exactly the time asked.
class FakeFocuserClock final : public IFocuserClock {
public:
    TimePoint Now() override { return now; }
    void Sleep(Seconds duration) override {
        sleeps.push_back(duration.count());
        if (duration > Seconds::zero()) {
            now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
        }
    }
    void Advance(Seconds duration) {
        now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
    }

    TimePoint now{};
    std::vector<double> sleeps;
};

}  // namespace vexalo::testing
