#include "WhisperDecision.h"

#include <algorithm>
#include <cmath>

namespace orvane::speech {

void WhisperDecisionSettings::Register(SettingList& list) {
    list.add("setting", setting, 0, kStrictestSetting);
    list.add("nats_per_step", natsPerStep, 1e-3, 10.0);
    list.add("exit_allowance_share", exitAllowanceShare, 0.0, 1.0);
    list.add("exit_spelling_distance", exitSpellingDistance, 0.0, 1.0);
    list.add("most_no_speech", mostNoSpeech, 0.0, 1.0);
    list.add("most_spelling_distance", mostSpellingDistance, 0.0, 1.0);
}

WhisperVerdict decideHearing(const WhisperHearing& hearing, int exitCommand,
                             const WhisperDecisionSettings& settings) {
    WhisperVerdict verdict;
    if (hearing.best < 0 || hearing.noSpeech > settings.mostNoSpeech)
        return verdict;
    verdict.command = hearing.best;
    const bool exit = hearing.best == exitCommand;
    // Both limits loosen as the setting falls, to none at 0. The margin may fall short by natsPerStep a
    // step below 100: margin >= -(100 - setting) * perStep, that is setting <= 100 + margin / perStep.
    const double perStep = settings.natsPerStep * (exit ? settings.exitAllowanceShare : 1.0);
    const double byMargin =
        hearing.margin() >= 0 ? kStrictestSetting : kStrictestSetting + hearing.margin() / perStep;
    // The spelling may be as far as the limit at 100, and further by an even share of the rest a step.
    const double farthest = exit ? settings.exitSpellingDistance : settings.mostSpellingDistance;
    const double bySpelling =
        hearing.spellingDistance <= farthest
            ? kStrictestSetting
            : kStrictestSetting * (1 - (hearing.spellingDistance - farthest) / std::max(1 - farthest, 1e-9));
    const double highest = std::min(byMargin, bySpelling);
    verdict.confidence =
        static_cast<int>(std::clamp(std::floor(highest), 0.0, static_cast<double>(kStrictestSetting)));
    verdict.accepted = verdict.confidence >= settings.setting;
    return verdict;
}

} // namespace orvane::speech
