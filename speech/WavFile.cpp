/*
 * Loads a whole RIFF/WAVE file into memory, walks its chunks to find the format and the audio,
 * mixes the channels down to mono and converts the result to 16 kHz with a windowed-sinc filter.
 * Every problem found on the way ends in fail(), which throws, so the steps after a check rely on
 * it. The byte readers assemble little-endian values from single bytes, so neither alignment nor
 * the machine's byte order matters.
 */
#include "WavFile.h"

#include "SpeechRecognizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>

namespace orvane::speech {

namespace {

uint32_t le32(const unsigned char* p) {
    // The top byte is widened to unsigned first: shifted by 24 as an int, a value of 128 or more
    // would reach the sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
uint16_t le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

[[noreturn]] void fail(const std::string& path, const std::string& why) {
    throw SpeechError("Cannot use the audio file " + path + ": " + why);
}

double sinc(double x) {
    return x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
}

} // namespace

// Each output sample is a weighted mean of the input around its position, with weights from a sinc
// low-pass under a raised-cosine window. From 44100 to 16000 Hz, step is 2.75625, cutoff about
// 0.334 and halfWidth 36, so 72 input positions feed each output sample.
std::vector<int16_t> resample(const std::vector<int16_t>& input, int fromRate, int toRate) {
    if (fromRate == toRate || input.empty())
        return input;
    const double step = static_cast<double>(fromRate) / toRate; // input samples per output sample
    // When the rate goes down, the cutoff falls with it, or frequencies above the new Nyquist
    // limit would fold back as aliases.
    const double cutoff = std::min(1.0, static_cast<double>(toRate) / fromRate) * 0.92; // of input Nyquist
    const int halfWidth = static_cast<int>(std::ceil(12.0 / cutoff)); // input samples either side
    const auto outCount = static_cast<size_t>(std::floor(static_cast<double>(input.size()) / step));
    std::vector<int16_t> output(outCount);
    const auto n = static_cast<int64_t>(input.size());
    for (size_t i = 0; i < outCount; ++i) {
        const double centre = static_cast<double>(i) * step;
        const auto c = static_cast<int64_t>(std::floor(centre));
        double sum = 0, weights = 0;
        for (int64_t k = c - halfWidth + 1; k <= c + halfWidth; ++k) {
            const double x = static_cast<double>(k) - centre;
            // Dividing by halfWidth + 1 keeps the window above zero over the whole loop, as x
            // stays within halfWidth of the centre.
            const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * x / (halfWidth + 1));
            const double w = cutoff * sinc(cutoff * x) * window;
            // Weights beyond the ends of the input count too, so the missing samples act as
            // silence there.
            weights += w;
            if (k >= 0 && k < n)
                sum += w * input[static_cast<size_t>(k)];
        }
        const double value = weights != 0 ? sum / weights : 0;
        // The filter's negative lobes can overshoot a loud peak; clamping keeps it from wrapping
        // to the opposite sign.
        output[i] = static_cast<int16_t>(std::clamp(std::lround(value), -32768L, 32767L));
    }
    return output;
}

WavAudio readWavFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail(path, "it cannot be opened");
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    if (in.bad())
        fail(path, "it cannot be read");
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        fail(path, "it is not a WAV (RIFF/WAVE) file");

    int format = 0, channels = 0, rate = 0, bits = 0, blockAlign = 0;
    bool haveFormat = false;
    const unsigned char* data = nullptr;
    size_t dataSize = 0;
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const unsigned char* chunk = bytes.data() + pos;
        const size_t size = le32(chunk + 4);
        // A chunk that claims more than the file holds is cut to what is there. The loop condition
        // keeps this subtraction from wrapping.
        const size_t available = std::min(size, bytes.size() - pos - 8);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (available < 16)
                fail(path, "its format chunk is too short");
            format = le16(chunk + 8);
            channels = le16(chunk + 10);
            rate = static_cast<int>(le32(chunk + 12));
            blockAlign = le16(chunk + 20);
            bits = le16(chunk + 22);
            // WAVE_FORMAT_EXTENSIBLE names the real format in its sub-format GUID.
            if (format == 0xFFFE && available >= 26)
                format = le16(chunk + 8 + 24);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            data = chunk + 8;
            // Streams written without knowing their length leave the size at 0 or ~0.
            dataSize = size == 0 || size == 0xFFFFFFFFu ? bytes.size() - pos - 8 : available;
            // The walk ends at the audio, so the format chunk has to come before it.
            break;
        }
        // Chunks are padded to an even length: a size of 5 moves pos by 14.
        pos += 8 + size + (size & 1);
    }
    if (!haveFormat)
        fail(path, "it has no format chunk");
    if (format != 1 || bits != 16)
        fail(path, "it is not 16-bit PCM (format " + std::to_string(format) + ", " + std::to_string(bits) +
                       " bits)");
    // This also keeps blockAlign above zero for the division below and makes it the true distance
    // between frames.
    if (channels < 1 || blockAlign != channels * 2)
        fail(path, "it has an invalid channel layout");
    if (rate < 4000 || rate > 384000)
        fail(path, "its sample rate " + std::to_string(rate) + " Hz is not supported");
    if (!data)
        fail(path, "it has no audio data");

    WavAudio audio;
    audio.sourceRate = rate;
    audio.sourceChannels = channels;
    // An incomplete last frame is dropped: 10 bytes of stereo give 2 frames.
    const size_t frames = dataSize / static_cast<size_t>(blockAlign);
    std::vector<int16_t> mono(frames);
    for (size_t f = 0; f < frames; ++f) {
        int sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += static_cast<int16_t>(le16(data + f * blockAlign + 2 * c));
        mono[f] = static_cast<int16_t>(sum / channels);
    }
    audio.samples = resample(mono, rate, 16000);
    return audio;
}

} // namespace orvane::speech
