#pragma once

#include "UtteranceRecognizer.h"
#include "WhisperDecision.h"
#include "WhisperEar.h"

#include <memory>

namespace orvane::speech {

// The Whisper family: OpenAI's Whisper models of the store, heard by WhisperEar and decided by
// decideHearing.
std::unique_ptr<RecognizerFamily> makeWhisperFamily();

} // namespace orvane::speech
