#include "WhisperDecision.h"

#include "SettingValue.h"
#include "SpeechError.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace orvane::speech {

namespace {
constexpr int kStrictest = 100;
}

bool WhisperDecisionSettings::Set(const std::string& name, const std::string& value) {
    double* const field = name == "nats_per_step"            ? &natsPerStep
                          : name == "exit_allowance_share"   ? &exitAllowanceShare
                          : name == "exit_spelling_distance" ? &exitSpellingDistance
                          : name == "most_no_speech"         ? &mostNoSpeech
                          : name == "most_spelling_distance" ? &mostSpellingDistance
                                                             : nullptr;
    if (!field)
        return false;
    readSettingValue("whisper_decision." + name, value, *field);
    return true;
}

void WhisperDecisionSettings::Validate() const {
    if (!(natsPerStep > 0 && natsPerStep <= 10) || !(exitAllowanceShare >= 0 && exitAllowanceShare <= 1) ||
        !(exitSpellingDistance >= 0 && exitSpellingDistance <= 1) ||
        !(mostNoSpeech >= 0 && mostNoSpeech <= 1) ||
        !(mostSpellingDistance >= 0 && mostSpellingDistance <= 1))
        throw SpeechError("whisper decision settings out of range:\n" + ToString());
}

std::string WhisperDecisionSettings::ToString() const {
    std::ostringstream out;
    out << "whisper_decision.nats_per_step = " << natsPerStep << "\n"
        << "whisper_decision.exit_allowance_share = " << exitAllowanceShare << "\n"
        << "whisper_decision.exit_spelling_distance = " << exitSpellingDistance << "\n"
        << "whisper_decision.most_no_speech = " << mostNoSpeech << "\n"
        << "whisper_decision.most_spelling_distance = " << mostSpellingDistance << "\n";
    return out.str();
}

WhisperVerdict decideHearing(const WhisperHearing& hearing, int setting, int exitCommand,
                             const WhisperDecisionSettings& settings) {
    WhisperVerdict verdict;
    if (hearing.best < 0 || hearing.noSpeech > settings.mostNoSpeech)
        return verdict;
    verdict.command = hearing.best;
    const bool exit = hearing.best == exitCommand;
    // Both limits loosen as the setting falls, to none at 0. The margin may fall short by natsPerStep a
    // step below 100: margin >= -(100 - setting) * perStep, that is setting <= 100 + margin / perStep.
    const double perStep = settings.natsPerStep * (exit ? settings.exitAllowanceShare : 1.0);
    const double byMargin = hearing.margin() >= 0 ? kStrictest : kStrictest + hearing.margin() / perStep;
    // The spelling may be as far as the limit at 100, and further by an even share of the rest a step.
    const double farthest = exit ? settings.exitSpellingDistance : settings.mostSpellingDistance;
    const double bySpelling =
        hearing.spellingDistance <= farthest
            ? kStrictest
            : kStrictest * (1 - (hearing.spellingDistance - farthest) / std::max(1 - farthest, 1e-9));
    const double highest = std::min(byMargin, bySpelling);
    verdict.confidence =
        static_cast<int>(std::clamp(std::floor(highest), 0.0, static_cast<double>(kStrictest)));
    verdict.accepted = verdict.confidence >= setting;
    return verdict;
}

} // namespace orvane::speech
