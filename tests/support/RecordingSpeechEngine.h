#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ISpeechEngine.h"

namespace vexalo::test {

// A speech engine that records what it was given to say, with the time on its clock, instead of
// speaking. Say may come from any thread. The clock is the steady clock in seconds unless the
// test gives one of its own.
class RecordingSpeechEngine : public ISpeechEngine {
public:
    struct Said {
        std::string text;
        double time;
    };

    explicit RecordingSpeechEngine(std::function<double()> clock = SteadySeconds)
        : m_clock(std::move(clock)) {}

    void Say(const std::string& utf8Text) override {
        std::lock_guard lock(m_mutex);
        m_said.push_back({utf8Text, m_clock()});
    }
    std::string Description() const override { return "recording"; }

    std::vector<Said> said() const {
        std::lock_guard lock(m_mutex);
        return m_said;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Said& s : said()) {
            out.push_back(s.text);
        }
        return out;
    }

    static double SteadySeconds() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

private:
    std::function<double()> m_clock;
    mutable std::mutex m_mutex;
    std::vector<Said> m_said;
};

}  // namespace vexalo::test
