#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::speech {

// One way espeak-ng says a text: a voice (a language with an optional variant: "en-us+f3"), a speed and a
// pitch.
struct SynthesisVariant {
    std::string voice = "en-us";
    int wordsPerMinute = 175; // espeak-ng's own default
    int pitch = 50;           // 0-100, espeak-ng's own default
    std::string ToString() const;
};

// The text as espeak-ng says it, at the recognizer's sample rate. espeak-ng is one engine per process: calls
// from several threads take turns. Throws SpeechError when espeak-ng cannot start, has no such voice, or
// says nothing.
std::vector<int16_t> synthesize(const std::string& text, const SynthesisVariant& variant);

} // namespace orvane::speech
