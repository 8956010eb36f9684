#pragma once

#include "RecognizedPhrase.h"

#include <atomic>
#include <string>

namespace orvane::speech {

// What the decoder found in one utterance, for the decision whether it was a command. Scores are
// PocketSphinx path scores (about 0.1 natural-log units each) over 10 ms frames.
struct UtteranceEvidence {
    // A margin the decoder did not measure (no garbage path, or not worth the search): no setting passes.
    static constexpr double kNotScored = -1e9;

    int command = -1; // best command of the grammar, -1 if the grammar search found none
    int words = 0;    // words of that command
    int phones = 0;   // phones of its pronunciation as decoded
    int frames = 0;   // frames the command's words span in the grammar search
    // Of those, a pause the endpointer found quiet: a speaker who stopped to think between the words.
    int pauseFrames = 0;
    int speechFrames = 0; // frames of the utterance the endpointer found loud
    // Score per speech frame by which the command's path beats the best garbage path (frequent short
    // words and single phones) over the same audio, both searches scoring every senone: high when the
    // audio sounds like the command, far below 0 when something else was said.
    double margin = 0;
    // Frames per phone of the slowest command word over the fastest's: a word stretched far beyond the
    // others usually covers a word that is not in the command ("show me the desktop").
    double rateSpread = 1;
    // Score per speech frame by which the best path with common words that sound almost like command
    // words in their places ("shop music" for STOP MUSIC) beats the command's own; 0 when the command's
    // words fit best.
    double nearMissGain = 0;
    // Whether the costly margin was measured: the decoder leaves out a search whose result could not
    // change the verdict.
    bool marginScored = false;
    // Acoustic scores only (no grammar weights), both searches over the same frames. Within the span of
    // the command's words: how much better the command fits than garbage, per frame of the span, and its
    // weakest word alone (for diagnostics and tuning); outside the span but within the speech the
    // endpointer found, how much better garbage (words, phones) fits than silence there, in all: speech
    // that is not part of the command ("open the mail now"). None of them moves when silence or a noisy
    // room's sound is added at the edges.
    double spanMargin = 0;
    double worstWordMargin = 0;
    double outsideSpeech = 0;
    // The same between the command's words, for diagnostics and tuning: speech that the command's path
    // takes as a pause between two of its words ("play the music"). Not a check: where two words meet, the
    // command's path often leaves a plainly said sound to a short pause as well (espeak-ng's "serial
    // number" and "open mail": 275-485 where "play the music" and "open my mail" gave 250-720).
    double insideSpeech = 0;
    double commandScore = 0, garbageScore = 0;
    // How far the utterance's loudest frame stands above the room it was found in, in dB of the speech
    // band (for diagnostics and tuning): about 55 in a quiet room, 15-21 among other people's talk.
    double speechOverRoomDb = 0;
};

// Decides whether an utterance is reported as its best command: the rejection setting of the recognizer,
// 0 to 100. These are its rules; everything else that speaks of the setting points here.
//
// An utterance is reported when, at the setting, all six checks pass (the limits are the constants below,
// given at the operating point kOperatingPoint, 99):
//  - margin: at least the required margin. For commands of two or more words that is kMarginMany;
//    one-word commands must reach more (kMarginOne, and kMarginPerShortPhone more for each phone they
//    have under kShortWordPhones), because a short word is easily matched by a similar one ("exist" for
//    "exit"), and a false one-word command such as "exit" is the costliest mistake;
//  - coverage: the command's words span at least kCoverageLowAt99 times the speech, less
//    kCoverageSlackFrames (as uncertain as the edges of speech are), so that a command said inside a
//    longer sentence does not count. There is no upper limit: the decoder is given only a short lead-in
//    and tail beyond the speech, and where the words reach into them, the endpointer missed soft starts
//    and ends of words that the room's noise or other voices hid. A part of a command, its missing
//    words squeezed into the tail, fails the margin;
//  - rate spread: at most kSpreadAt99;
//  - pace: at most kFramesPerPhoneAt99 frames (a quiet pause between the words left out) per phone of
//    the command on average, but never less than
//    kSlowestShortCommandFrames in all: a letter or a short word said alone and clearly takes that long
//    ("V", "sky"). Nobody says a longer command that slowly; when the command's words stretch over
//    seconds, they were fitted to talk ("... and the lock on the screen was ..." heard as LOCK SCREEN);
//  - speech outside the command: garbage fits the speech before or after the command's words better
//    than silence by at most kOutsideSpeechAt99 (a command said alone almost never comes near it): a
//    command with words added ("open the mail now") is no command;
//  - near misses: the best path with common words that sound almost like command words in their places
//    ("bee" or "key" for "B", "exits" for "exit", "shop music" for STOP MUSIC) beats the command's own by
//    at most kNearMissGainOneAt99 per frame for one-word commands, kNearMissGainManyAt99 for longer ones.
//    In a longer command the other words must match too, and a voice's slightly-off vowel in one word
//    ("plea" for "play") is no other phrase: the looser limit.
// Each step below the operating point loosens all but the shortest command's time by their ...PerStep
// constants; 100 is one step stricter; 0 turns rejection off and reports the closest command for every
// utterance. The operating point is calibrated: it rejects talk and most other phrases while accepting
// plainly spoken commands, and the window sets it.
class UtteranceVerifier {
public:
    struct Decision {
        bool accepted = false;
        // The highest setting at which this utterance would still be reported (0 when none): a phrase is
        // reported exactly when its confidence reaches the setting.
        int confidence = 0;
    };

    explicit UtteranceVerifier(int setting = kOperatingPoint) { setSetting(setting); }

    // Clamped to 0..100. Safe to call from any thread while decide() runs on another.
    void setSetting(int setting);
    int setting() const { return setting_.load(); }

    Decision decide(const UtteranceEvidence& evidence) const;

    // Whether the next of the costly measures not yet taken (margin, then near misses) could change the
    // verdict at the current setting: the checks of those taken pass, and the next one counts for this
    // command. Always at 0, where every utterance is reported with its confidence.
    bool worthMeasuringFurther(const UtteranceEvidence& evidence) const;

    // Whether the evidence passes the checks of a setting from 1 to 100.
    static bool passes(const UtteranceEvidence& evidence, int setting);

    // The setting and the limits at the operating point, one "name = value" a line.
    std::string ToString() const;

    static constexpr double kMarginMany = -16.0;
    static constexpr double kMarginOne = -9.0;
    static constexpr int kShortWordPhones = 5;
    static constexpr double kMarginPerShortPhone = 0.5; // one-word commands under kShortWordPhones
    static constexpr double kMarginPerStep = 0.4;
    static constexpr double kSpreadAt99 = 2.2;
    static constexpr double kSpreadPerStep = 0.03;
    static constexpr double kCoverageLowAt99 = 0.75;
    static constexpr double kCoveragePerStep = 0.006;
    static constexpr double kCoverageSlackFrames = 15;
    static constexpr double kFramesPerPhoneAt99 = 25.0;
    static constexpr double kFramesPerPhonePerStep = 0.25;
    static constexpr double kSlowestShortCommandFrames = 80;
    static constexpr double kNearMissGainOneAt99 = 10.0;
    static constexpr double kNearMissGainManyAt99 = 12.0;
    static constexpr double kNearMissGainPerStep = 0.3;
    static constexpr double kOutsideSpeechAt99 = 700;
    static constexpr double kOutsideSpeechPerStep = 20;

private:
    static bool passesShape(const UtteranceEvidence& evidence, double looser);
    static bool passesMargin(const UtteranceEvidence& evidence, double looser);
    static bool passesNearMisses(const UtteranceEvidence& evidence, double looser);

    std::atomic<int> setting_{kOperatingPoint};
};

} // namespace orvane::speech
