#pragma once

#include "RecognitionSetting.h"
#include "Settings.h"
#include "WhisperEar.h"

#include <string>

namespace orvane::speech {

// When what Whisper heard is reported as a command, on the recognizer's scale of settings: 0 reports the
// likeliest command of every utterance, 100 only a command that Whisper, left free, writes itself or
// spells nearly so. Two limits: how much less likely Whisper finds the command than its own transcript,
// and how far that transcript is spelt from it.
struct WhisperDecisionSettings {
    // The setting the limits below are applied at, unless the window or orvane-hear sets another.
    int setting = kDefaultSetting;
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

    static constexpr char kStage[] = "whisper_decision";
    void Register(SettingList& list);
    void Validate() const { validateSettings(*this); }
    std::string ToString() const { return settingsText(*this); }
};

struct WhisperVerdict {
    bool accepted = false;
    int command = -1;
    int confidence = 0; // the highest setting at which it is reported
};

// At settings.setting; `exitCommand` is the index of EXIT among the commands, or -1.
WhisperVerdict decideHearing(const WhisperHearing& hearing, int exitCommand,
                             const WhisperDecisionSettings& settings = {});

} // namespace orvane::speech
