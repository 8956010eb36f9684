#pragma once

namespace orvane::speech {

// The audio the recognizer takes, from the microphone and from files alike: mono 16-bit samples at the
// acoustic model's rate.
inline constexpr int kSampleRate = 16000;

} // namespace orvane::speech
