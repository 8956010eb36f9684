#include "UtteranceVerifier.h"

#include <algorithm>

namespace orvane::speech {

void UtteranceVerifier::setSetting(int setting) {
    setting_.store(std::clamp(setting, 0, 100));
}

bool UtteranceVerifier::passes(const UtteranceEvidence& e, int setting) {
    if (e.command < 0)
        return false;
    const double looser = kOperatingPoint - std::clamp(setting, 1, 100); // negative at 100
    double required =
        e.words <= 1 ? kMarginOne + kMarginPerShortPhone * std::max(0, 5 - e.phones) : kMarginMany;
    required -= kMarginPerStep * looser;
    if (e.margin < required)
        return false;
    if (e.rateSpread > kSpreadAt99 + kSpreadPerStep * looser)
        return false;
    if (static_cast<double>(e.frames) / std::max(1, e.phones) >
        kFramesPerPhoneAt99 + kFramesPerPhonePerStep * looser)
        return false;
    // Where the endpointer puts the edges of speech is uncertain by a weak consonant or two at either end:
    // the command's words may reach that far beyond or fall that far short without changing the verdict.
    const double speech = std::max(1, e.speechFrames);
    const double lowest = (kCoverageLowAt99 - kCoveragePerStep * looser) * speech - kCoverageSlackFrames;
    const double highest = (kCoverageHighAt99 + kCoveragePerStep * looser) * speech + kCoverageSlackFrames;
    return e.frames >= lowest && e.frames <= highest;
}

UtteranceVerifier::Decision UtteranceVerifier::decide(const UtteranceEvidence& evidence) const {
    Decision decision;
    if (evidence.command < 0)
        return decision;
    for (int s = 100; s >= 1; --s) {
        if (passes(evidence, s)) {
            decision.confidence = s;
            break;
        }
    }
    const int setting = setting_.load();
    decision.accepted = setting == 0 || decision.confidence >= setting;
    return decision;
}

} // namespace orvane::speech
