#pragma once

#include <samplerate.h>

namespace orvane::speech {

// Keeps 90% of the band, which holds all of speech that the recognizer's features use (they stop at
// 6.8 kHz); the better converters only cost time.
constexpr int kResamplerConverter = SRC_SINC_MEDIUM_QUALITY;

} // namespace orvane::speech
