#pragma once

#include "WhisperEar.h"

#include <string>

namespace orvane::speech {

// When what Whisper heard is reported as a command, on the recognizer's scale of settings: 0 reports the
// likeliest command of every utterance, 100 only a command that Whisper, left free, writes itself or
// spells nearly so. Two limits: how much less likely Whisper finds the command than its own transcript,
// and how far that transcript is spelt from it.
struct WhisperDecisionSettings {
    // How far (in nats of log-probability) the command may fall short of the free transcript, per step
    // of the setting below 100.
    double natsPerStep = 1.0;
    // EXIT ends the program: it may fall short by only this share of what other commands may, and its
    // transcript must be spelt within exitSpellingDistance of it.
    double exitAllowanceShare = 0.5;
    double exitSpellingDistance = 0.2;
    // Whisper's own verdict that the audio holds no speech, above which nothing is reported.
    double mostNoSpeech = 0.6;
    // The farthest the free transcript may be spelt from the command at 100
    // (WhisperHearing::spellingDistance).
    double mostSpellingDistance = 0.5;

    // Sets one setting by its name as ToString() prints it (without "whisper_decision."). Returns false for
    // a name it does not have; throws SpeechError for a value that is not a number.
    bool Set(const std::string& name, const std::string& value);
    void Validate() const;
    std::string ToString() const;
};

struct WhisperVerdict {
    bool accepted = false;
    int command = -1;
    int confidence = 0; // the highest setting at which it is reported
};

// `exitCommand` is the index of EXIT among the commands, or -1.
WhisperVerdict decideHearing(const WhisperHearing& hearing, int setting, int exitCommand,
                             const WhisperDecisionSettings& settings = {});

} // namespace orvane::speech
