#pragma once

#include "UtteranceRecognizer.h"
#include "WhisperDecision.h"
#include "WhisperEar.h"

#include <memory>

namespace orvane::speech {

// The Whisper family: OpenAI's Whisper models of the store, heard by WhisperEar and decided by
// decideHearing.
std::unique_ptr<RecognizerFamily> makeWhisperFamily();

// What the decision needs of a hearing that a Whisper recognizer's trace cells hold: the best command as
// the only one, its margin, the spelling distance, the no-speech probability and the transcript's tokens;
// `exit` tells whether that command was EXIT. Throws SpeechError naming the cell that is missing or
// unreadable.
WhisperHearing tracedHearing(const TraceCells& cells, bool& exit);

} // namespace orvane::speech
