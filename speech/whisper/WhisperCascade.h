#pragma once

#include "RecognitionSetting.h"
#include "Settings.h"
#include "UtteranceRecognizer.h"

#include <memory>
#include <string>

namespace orvane::speech {

// When the first model of a cascade decides alone, and when it may have heard a command, so that the second
// hears the utterance again: the first hearing's evidence within every limit below. What the gate turns away
// is no command at any setting; what it lets through the second model decides alone.
struct CascadeGateSettings {
    // A first hearing whose confidence reaches this stands (above 100: none does): a command the first
    // model wrote itself is not heard again, so that the commonest event costs the smaller model's time.
    int firstStandsFrom = kStrictestSetting;
    // How far (nats) the first model's best command may fall short of its own transcript
    // (WhisperHearing::margin), and the farthest its transcript may be spelt from that command
    // (WhisperHearing::spellingDistance): the second model hears commands that the first one nearly heard,
    // and some that it heard as other words (bench/gate.py chooses them).
    double leastMargin = -5.0;
    double mostSpellingDistance = 0.8;
    // Whisper's probability that the audio holds no speech, above which the first hearing stands.
    double mostNoSpeech = 1.0;
    // The most tokens of the first model's transcript (a command is a few words, talk runs on): no limit.
    int mostTokens = 1000;

    static constexpr char kStage[] = "whisper_cascade";
    void Register(SettingList& list);
    void Validate() const { validateSettings(*this); }
    std::string ToString() const { return settingsText(*this); }
};

// The cascades of two Whisper models (a model of the table made of two, PinnedModel::parts): recognizers of
// `whisper`'s family, with its settings, and its decision on the second model's hearing.
std::unique_ptr<RecognizerFamily> makeWhisperCascadeFamily(RecognizerFamily& whisper);

} // namespace orvane::speech
