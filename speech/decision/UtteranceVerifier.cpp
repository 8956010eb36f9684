/*
 * Judges an utterance's evidence against limits that loosen as the setting falls. The checks come
 * in three groups ordered by the cost of their evidence: shape, margin, near misses.
 * worthMeasuringFurther() applies the first groups early so that costly searches can be skipped,
 * and decide() applies all of them to find the confidence. The setting is atomic, and each
 * decision reads it once.
 */
#include "UtteranceVerifier.h"

#include <algorithm>
#include <sstream>

namespace orvane::speech {

void UtteranceVerifier::setSetting(int setting) {
    setting_.store(std::clamp(setting, 0, 100));
}

namespace {
// Counts steps below the operating point: 0 at 99, 10 at 89, 98 at 1 and -1 at 100, which tightens
// the limits instead.
double stepsLooserThan99(int setting) {
    return kOperatingPoint - std::clamp(setting, 1, 100); // negative at 100
}
} // namespace

bool UtteranceVerifier::passesShape(const UtteranceEvidence& e, double looser) {
    if (e.command < 0)
        return false;
    if (e.rateSpread > kSpreadAt99 + kSpreadPerStep * looser)
        return false;
    // At 99 a command of 4 phones may take 100 frames; one of 3 would get 75, so the floor of 80
    // applies.
    const double slowest = (kFramesPerPhoneAt99 + kFramesPerPhonePerStep * looser) * std::max(1, e.phones);
    if (e.frames - e.pauseFrames > std::max(slowest, kSlowestShortCommandFrames))
        return false;
    // Where the endpointer puts the edges of speech is uncertain by a weak consonant or two at either end:
    // the command's words may fall that far short without changing the verdict.
    const double speech = std::max(1, e.speechFrames);
    // For 100 loud frames the words must span 0.75 * 100 - 15 = 60 frames at 99, and about 31 at
    // setting 50.
    const double lowest = (kCoverageLowAt99 - kCoveragePerStep * looser) * speech - kCoverageSlackFrames;
    return e.frames >= lowest;
}

bool UtteranceVerifier::passesMargin(const UtteranceEvidence& e, double looser) {
    // A one-word command of 3 phones needs -9 + 0.5 * 2 = -8 at 99; ten steps looser, -12 is
    // enough.
    const double required = e.words <= 1
                                ? kMarginOne + kMarginPerShortPhone * std::max(0, kShortWordPhones - e.phones)
                                : kMarginMany;
    return e.margin >= required - kMarginPerStep * looser &&
           e.outsideSpeech <= kOutsideSpeechAt99 + kOutsideSpeechPerStep * looser;
}

bool UtteranceVerifier::passesNearMisses(const UtteranceEvidence& e, double looser) {
    const double limit = e.words <= 1 ? kNearMissGainOneAt99 : kNearMissGainManyAt99;
    return e.nearMissGain <= limit + kNearMissGainPerStep * looser;
}

bool UtteranceVerifier::passes(const UtteranceEvidence& e, int setting) {
    const double looser = stepsLooserThan99(setting);
    return passesShape(e, looser) && passesMargin(e, looser) && passesNearMisses(e, looser);
}

bool UtteranceVerifier::worthMeasuringFurther(const UtteranceEvidence& e) const {
    const int setting = setting_.load();
    if (setting == 0)
        return true;
    const double looser = stepsLooserThan99(setting);
    if (!passesShape(e, looser))
        return false;
    // An unmeasured margin must not fail the check here, or the search that measures it would
    // never run.
    return !e.marginScored || passesMargin(e, looser);
}

UtteranceVerifier::Decision UtteranceVerifier::decide(const UtteranceEvidence& evidence) const {
    Decision decision;
    // Without a command nothing is accepted, even at setting 0.
    if (evidence.command < 0)
        return decision;
    // Every limit loosens as s falls, so the first setting that passes is the highest, and all
    // those below it pass too. Comparing it with the current setting therefore gives the same
    // verdict as running the checks at that setting.
    for (int s = 100; s >= 1; --s) {
        if (passes(evidence, s)) {
            decision.confidence = s;
            break;
        }
    }
    const int setting = setting_.load();
    // At 0 an utterance that passes no setting is still accepted, with confidence 0.
    decision.accepted = setting == 0 || decision.confidence >= setting;
    return decision;
}

std::string UtteranceVerifier::ToString() const {
    std::ostringstream out;
    out << "verifier.setting = " << setting() << "\nverifier.operating_point = " << kOperatingPoint
        << "\nverifier.margin_many = " << kMarginMany << "\nverifier.margin_one = " << kMarginOne
        << "\nverifier.short_word_phones = " << kShortWordPhones
        << "\nverifier.margin_per_short_phone = " << kMarginPerShortPhone
        << "\nverifier.margin_per_step = " << kMarginPerStep << "\nverifier.spread_at_99 = " << kSpreadAt99
        << "\nverifier.spread_per_step = " << kSpreadPerStep
        << "\nverifier.coverage_low_at_99 = " << kCoverageLowAt99
        << "\nverifier.coverage_per_step = " << kCoveragePerStep
        << "\nverifier.coverage_slack_frames = " << kCoverageSlackFrames
        << "\nverifier.frames_per_phone_at_99 = " << kFramesPerPhoneAt99
        << "\nverifier.frames_per_phone_per_step = " << kFramesPerPhonePerStep
        << "\nverifier.slowest_short_command_frames = " << kSlowestShortCommandFrames
        << "\nverifier.near_miss_gain_one_at_99 = " << kNearMissGainOneAt99
        << "\nverifier.near_miss_gain_many_at_99 = " << kNearMissGainManyAt99
        << "\nverifier.near_miss_gain_per_step = " << kNearMissGainPerStep
        << "\nverifier.outside_speech_at_99 = " << kOutsideSpeechAt99
        << "\nverifier.outside_speech_per_step = " << kOutsideSpeechPerStep << '\n';
    return out.str();
}

} // namespace orvane::speech
