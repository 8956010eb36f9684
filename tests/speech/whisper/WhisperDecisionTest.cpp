#include "WhisperDecision.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace orvane::speech {
namespace {

constexpr int kSetting = 99;
constexpr int kPlayMusic = 0;
constexpr int kStopMusic = 1;

// A hearing whose best command falls `margin` nats short of Whisper's own transcript, spelt `spelling`
// away from it.
WhisperHearing hearing(int command, double margin, double spelling) {
    WhisperHearing h;
    h.best = command;
    h.commandLogProb.assign(2, -std::numeric_limits<double>::infinity());
    h.commandLogProb[static_cast<size_t>(command)] = margin;
    h.spellingDistance = spelling;
    return h;
}

// The second hearing only ever adds the command of a near miss that, heard again, Whisper writes as
// itself: it neither takes back what the first reported nor reports another command.
TEST(WhisperDecision, ASecondHearingReportsOnlyTheSameCommandWrittenAsItself) {
    const WhisperHearing reported = hearing(kPlayMusic, 0, 0);
    const WhisperHearing nearMiss = hearing(kPlayMusic, -10, 0.3); // confidence 90
    const WhisperHearing farOff = hearing(kPlayMusic, -80, 0.3);   // confidence 20
    const struct {
        const char* name;
        WhisperHearing first;
        std::optional<WhisperHearing> second;
        bool accepted;
    } cases[] = {
        {"reported at once", reported, hearing(kStopMusic, -50, 0.9), true},
        {"near miss, heard once", nearMiss, std::nullopt, false},
        {"near miss written as itself", nearMiss, hearing(kPlayMusic, 0, 0), true},
        {"near miss heard as another command", nearMiss, hearing(kStopMusic, 0, 0), false},
        {"near miss nearly written as itself", nearMiss, hearing(kPlayMusic, 0, 0.1), false},
        {"near miss still short of its transcript", nearMiss, hearing(kPlayMusic, -5, 0), false},
        {"too far off to be heard again", farOff, hearing(kPlayMusic, 0, 0), false},
    };
    for (const auto& c : cases) {
        const WhisperVerdict verdict =
            decideHearings(c.first, c.second ? &*c.second : nullptr, kSetting, /*exitCommand=*/-1);
        EXPECT_EQ(verdict.accepted, c.accepted) << c.name;
        if (verdict.accepted) {
            EXPECT_EQ(verdict.command, kPlayMusic) << c.name;
        }
    }
}

} // namespace
} // namespace orvane::speech
