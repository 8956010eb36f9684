#include "WhisperDecision.h"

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
                          : name == "exit_caution_nats"      ? &exitCautionNats
                          : name == "most_no_speech"         ? &mostNoSpeech
                          : name == "most_spelling_distance" ? &mostSpellingDistance
                                                             : nullptr;
    if (!field)
        return false;
    size_t used = 0;
    try {
        *field = std::stod(value, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != value.size())
        throw SpeechError("whisper_decision." + name + " must be a number, not \"" + value + "\"");
    return true;
}

void WhisperDecisionSettings::Validate() const {
    if (!(natsPerStep > 0 && natsPerStep <= 10) || !(exitCautionNats >= 0 && exitCautionNats <= 100) ||
        !(mostNoSpeech >= 0 && mostNoSpeech <= 1) ||
        !(mostSpellingDistance >= 0 && mostSpellingDistance <= 1))
        throw SpeechError("whisper decision settings out of range:\n" + ToString());
}

std::string WhisperDecisionSettings::ToString() const {
    std::ostringstream out;
    out << "whisper_decision.nats_per_step = " << natsPerStep << "\n"
        << "whisper_decision.exit_caution_nats = " << exitCautionNats << "\n"
        << "whisper_decision.most_no_speech = " << mostNoSpeech << "\n"
        << "whisper_decision.most_spelling_distance = " << mostSpellingDistance << "\n";
    return out.str();
}

WhisperVerdict decideHearing(const WhisperHearing& hearing, int setting, int exitCommand,
                             const WhisperDecisionSettings& settings) {
    WhisperVerdict verdict;
    if (hearing.best < 0 || hearing.noSpeech > settings.mostNoSpeech ||
        hearing.spellingDistance > settings.mostSpellingDistance)
        return verdict;
    verdict.command = hearing.best;
    double margin = hearing.margin();
    if (hearing.best == exitCommand)
        margin -= settings.exitCautionNats;
    // margin >= -(100 - setting) * natsPerStep  <=>  setting <= 100 + margin / natsPerStep
    const double highest = kStrictest + margin / settings.natsPerStep;
    verdict.confidence =
        static_cast<int>(std::clamp(std::floor(highest), 0.0, static_cast<double>(kStrictest)));
    verdict.accepted = verdict.confidence >= setting;
    return verdict;
}

} // namespace orvane::speech
