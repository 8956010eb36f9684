#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvane::speech {

// Reads an audio file block by block as mono 16-bit samples at kSampleRate, the form the recognizer takes, in
// memory that does not grow with the file: an hour's recording is read like a second's. Any file
// libsndfile reads (WAV of any sample format, FLAC, Ogg...), any number of channels (mixed down) and any
// rate from 4 kHz to 384 kHz (resampled by libsamplerate).
class AudioFileReader {
public:
    // Throws SpeechError naming the file and the problem.
    explicit AudioFileReader(const std::string& path);
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    int sourceRate() const;
    int sourceChannels() const;

    // Replaces `block` with the next samples, at most a few thousand; empty at the end of the file.
    // Throws SpeechError if the file cannot be read on.
    void read(std::vector<int16_t>& block);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A short audio file read whole, for tests and tools.
struct WavAudio {
    int sourceRate = 0;
    int sourceChannels = 0;
    std::vector<int16_t> samples; // mono, kSampleRate
};
WavAudio readWavFile(const std::string& path);

} // namespace orvane::speech
