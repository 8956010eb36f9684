#pragma once

#include "WhisperDecision.h"
#include "WhisperEar.h"

#include <string>

namespace orvane::speech {

// Which recognizer decides the utterances the endpointer finds.
enum class RecognizerBackend {
    Whisper,     // the neural ear: Whisper's free transcript and forced decoding of the commands
    PocketSphinx // the command search over PocketSphinx's acoustic model and its verifier
};

// Every setting of the recognizer that can be changed without building it again, by stage, each with its
// default: what orvane-hear --set and the benchmark's sweeps change, and --settings prints.
struct RecognizerConfig {
    RecognizerBackend backend = RecognizerBackend::Whisper;
    WhisperSettings whisper;
    WhisperDecisionSettings whisperDecision;

    // Sets "stage.name" (as ToString() prints it) to the value. Throws SpeechError naming the setting for
    // a name it does not have or a value it cannot take.
    void Set(const std::string& assignment);
    // Throws SpeechError naming the setting out of range.
    void Validate() const;
    // "stage.name = value" a line.
    std::string ToString() const;
    // The first line of ToString(): the backend, whose own settings the pipeline prints with the others.
    std::string BackendToString() const;
};

} // namespace orvane::speech
