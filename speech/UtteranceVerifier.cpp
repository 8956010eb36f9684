#include "UtteranceVerifier.h"

#include <algorithm>

namespace orvane::speech {

namespace {
// Calibrated on spoken commands and talk (see docs/recognizer.md): the margin per frame that settings 1
// and 100 require of a long phrase, and how much more a short one must reach.
constexpr double kLoosest = -3.0;
constexpr double kStrictest = 0.5;
constexpr double kOneWordExtra = 0.3;
constexpr double kPerMissingPhone = 0.05; // below kShortPhones phones
constexpr int kShortPhones = 8;
} // namespace

void UtteranceVerifier::setSetting(int setting) {
    setting_.store(std::clamp(setting, 0, 100));
}

double UtteranceVerifier::requiredMargin(int setting, int words, int phones) {
    const double strictness = std::clamp(setting, 1, 100) / 100.0;
    double required = kLoosest + (kStrictest - kLoosest) * strictness;
    if (words <= 1)
        required += kOneWordExtra * strictness;
    if (phones < kShortPhones)
        required += kPerMissingPhone * (kShortPhones - phones) * strictness;
    return required;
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
