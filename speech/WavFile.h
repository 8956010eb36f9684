#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::speech {

// A WAV file's audio as 16 kHz mono 16-bit samples, the form the recognizer takes.
struct WavAudio {
    int sourceRate = 0;
    int sourceChannels = 0;
    std::vector<int16_t> samples; // 16 kHz mono
};

// Reads a RIFF/WAVE file of 16-bit PCM (plain or extensible format), any number of channels (mixed down)
// and any rate from 4 kHz to 384 kHz (resampled to 16 kHz). Throws SpeechError naming the file and the
// problem.
WavAudio readWavFile(const std::string& path);

// Band-limited resampling of 16-bit mono audio.
std::vector<int16_t> resample(const std::vector<int16_t>& input, int fromRate, int toRate);

} // namespace orvane::speech
