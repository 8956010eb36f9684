#include "UtteranceVerifier.h"

#include <algorithm>
#include <array>

namespace orvane::speech {

namespace {
// The margin each setting requires, between the settings listed linearly. Calibrated with bench/calibrate.py
// and bench/tune_verifier.py on the benchmark's calibration half (four voices, their out-of-grammar phrases
// and talk, clean and in noise); the report half was held out.
//
// Settings 1 to 98 span the whole trade-off, from "nearly every command, and most other speech" up to the
// operating point 99: there no talk is reported and only near misses of a command ("shop music") get
// through. 100 is stricter still.
struct Knot {
    int setting;
    double margin;
};
constexpr std::array<Knot, 7> kPhraseKnots{
    {{1, -30.0}, {25, -15.0}, {50, -7.0}, {75, -3.0}, {90, -1.0}, {99, 0.5}, {100, 5.0}}};
// A one-word command is matched by chance far more easily than a phrase ("exits", "exist", "exact" all come
// out as "exit"), and a false EXIT ends the program. At 99 it must reach the margin that keeps those out of
// all but a few of the calibration half's near misses, even though that costs some real EXITs said
// unclearly.
constexpr std::array<Knot, 7> kOneWordKnots{
    {{1, -30.0}, {25, -15.0}, {50, -5.0}, {75, -1.0}, {90, 2.0}, {99, 4.5}, {100, 12.0}}};

template <size_t N> double interpolate(const std::array<Knot, N>& knots, int setting) {
    setting = std::clamp(setting, knots.front().setting, knots.back().setting);
    for (size_t i = 1; i < N; ++i) {
        const Knot& a = knots[i - 1];
        const Knot& b = knots[i];
        if (setting <= b.setting)
            return a.margin + (b.margin - a.margin) * (setting - a.setting) / (b.setting - a.setting);
    }
    return knots.back().margin;
}
} // namespace

void UtteranceVerifier::setSetting(int setting) {
    setting_.store(std::clamp(setting, 0, 100));
}

double UtteranceVerifier::requiredMargin(int setting, int words, int /*phones*/) {
    return words <= 1 ? interpolate(kOneWordKnots, setting) : interpolate(kPhraseKnots, setting);
}

UtteranceVerifier::Decision UtteranceVerifier::decide(const UtteranceEvidence& evidence) const {
    Decision decision;
    if (evidence.command < 0)
        return decision;
    int confidence = 0;
    for (int s = 100; s >= 1; --s) {
        if (evidence.margin >= requiredMargin(s, evidence.words, evidence.phones)) {
            confidence = s;
            break;
        }
    }
    decision.confidence = confidence;
    const int setting = setting_.load();
    decision.accepted = setting == 0 || confidence >= setting;
    return decision;
}

} // namespace orvane::speech
