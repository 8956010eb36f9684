#pragma once

#include "Settings.h"
#include "UtteranceRecognizer.h"

#include <memory>
#include <string>

namespace orvane::speech {

// When the first model of a cascade may have heard a command, so that the second hears the utterance
// again: the first hearing's evidence within every limit below. What the gate turns away is no command at
// any setting; what it lets through the second model decides alone.
struct CascadeGateSettings {
    // The farthest the first model's transcript may be spelt from its best command
    // (WhisperHearing::spellingDistance).
    double mostSpellingDistance = 1.0;
    // How far (nats) its best command may fall short of its own transcript (WhisperHearing::margin).
    double leastMargin = -1000.0;
    // Whisper's probability that the audio holds no speech, above which the first hearing stands.
    double mostNoSpeech = 1.0;

    static constexpr char kStage[] = "whisper_cascade";
    void Register(SettingList& list);
    void Validate() const { validateSettings(*this); }
    std::string ToString() const { return settingsText(*this); }
};

// The cascades of two Whisper models (a model of the table made of two, PinnedModel::parts): recognizers of
// `whisper`'s family, with its settings, and its decision on the second model's hearing.
std::unique_ptr<RecognizerFamily> makeWhisperCascadeFamily(RecognizerFamily& whisper);

} // namespace orvane::speech
