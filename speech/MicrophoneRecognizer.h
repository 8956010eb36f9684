#pragma once

#include "SpeechRecognizer.h"
#include "UtteranceDecoder.h"

#include <memory>

namespace orvane::speech {

// The recognizer the program uses: listens to the default capture device (or the one the command file
// names) for the command file's phrases. `model`: where the acoustic model and dictionary are.
std::unique_ptr<SpeechRecognizer> createMicrophoneRecognizer(QObject* parent = nullptr,
                                                             const SpeechModel& model = {});

} // namespace orvane::speech
