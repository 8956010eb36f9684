#pragma once

#include <cstdint>
#include <vector>

namespace orvane::speech {

// Resampling of 16-bit mono audio held in memory (libsamplerate). Throws SpeechError when it fails.
std::vector<int16_t> resample(const std::vector<int16_t>& input, int fromRate, int toRate);

} // namespace orvane::speech
