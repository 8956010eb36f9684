#pragma once

#include <atomic>

namespace orvane::speech {

// What the decoder found in one utterance, for the decision whether it was a command.
struct UtteranceEvidence {
    int command = -1; // best command of the grammar, -1 if the grammar search found none
    int words = 0;    // words of that command
    int phones = 0;   // phones of its pronunciation as decoded
    int frames = 0;   // 10 ms frames the command's words span
    // Log-likelihood (natural log) per frame by which the command's path beats the best garbage path
    // (frequent short words and single phones) over the same audio, both searches scoring every senone: near
    // or above 0 when the audio sounds like the command, far below 0 when something else was said.
    double margin = 0;
};

// Decides whether an utterance is reported as its best command: the rejection setting of the recognizer.
//
// The setting (0..100) sets the margin a phrase must reach. 0 accepts the best command for every
// utterance. From 1 to 100 the required margin rises, from far below zero (nearly every command is
// reported, and much other speech with it) to well above (only clear commands); a one-word command must
// reach more than a longer one at the strict end, because a short phrase is more easily matched by chance
// (a word like "exist" against "exit"). 99 is the recommended operating point: no talk gets through.
class UtteranceVerifier {
public:
    struct Decision {
        bool accepted = false;
        int confidence = 0; // the highest setting at which this utterance would still be accepted, 0..100
    };

    explicit UtteranceVerifier(int setting = 99) { setSetting(setting); }

    // Clamped to 0..100. Safe to call from any thread while decide() runs on another.
    void setSetting(int setting);
    int setting() const { return setting_.load(); }

    Decision decide(const UtteranceEvidence& evidence) const;

    // The margin the setting requires of a command of this length (settings above 0). Rises with the
    // setting.
    static double requiredMargin(int setting, int words, int phones);

private:
    std::atomic<int> setting_{99};
};

} // namespace orvane::speech
