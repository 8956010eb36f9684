/*
 * Decodes an audio file block by block with libsndfile, averages its channels and, where the rate
 * differs from kSampleRate, passes the blocks through a libsamplerate converter that keeps its
 * history between calls. The constructor opens and checks the file, then each read() pulls blocks
 * until it has output to hand over. An empty block marks the end, which is how readWavFile() knows
 * when to stop collecting.
 */
#include "WavFile.h"

#include "AudioFormat.h"
#include "ResamplerQuality.h"
#include "SpeechError.h"

#include <samplerate.h>
#include <sndfile.h>

#include <cmath>

namespace orvane::speech {

namespace {

constexpr int kLowestRate = 4000;
constexpr int kHighestRate = 384000;
// Counted in frames, so a block lasts equally long whatever the number of channels.
constexpr sf_count_t kBlockFrames = 4096;

[[noreturn]] void fail(const std::string& path, const std::string& why) {
    throw SpeechError("Cannot use the audio file " + path + ": " + why);
}

} // namespace

struct AudioFileReader::State {
    std::string path;
    // Zeroed because libsndfile expects a cleared format field when opening a file for reading.
    SF_INFO info{};
    SNDFILE* file = nullptr;
    SRC_STATE* resampler = nullptr; // none when the file is at kSampleRate already
    std::vector<float> frames;      // one block as read, channels interleaved
    std::vector<float> mono;        // mixed down, waiting for the resampler from `used` on
    size_t used = 0;
    std::vector<float> resampled;
    // The file has no more frames, though the converter may still hold some output; `finished` is
    // set once that has been handed over too.
    bool endOfFile = false;
    bool finished = false;

    // Also runs when the reader's constructor throws after opening the file, as state_ is complete
    // by then.
    ~State() {
        if (resampler)
            src_delete(resampler);
        if (file)
            sf_close(file);
    }

    // Reads the next block into `mono`; sets endOfFile when there is none.
    void readBlock() {
        frames.resize(static_cast<size_t>(kBlockFrames * info.channels));
        const sf_count_t got = sf_readf_float(file, frames.data(), kBlockFrames);
        if (sf_error(file) != SF_ERR_NO_ERROR)
            fail(path, sf_strerror(file));
        mono.assign(static_cast<size_t>(got), 0.0f);
        for (size_t frame = 0; frame < mono.size(); ++frame) {
            float sum = 0;
            for (int channel = 0; channel < info.channels; ++channel)
                sum += frames[frame * static_cast<size_t>(info.channels) + static_cast<size_t>(channel)];
            mono[frame] = sum / static_cast<float>(info.channels);
        }
        used = 0;
        // A short block is not yet the end: 5000 frames arrive as 4096, 904 and then 0.
        endOfFile = got == 0;
    }

    // Hands over what the resampler makes of the samples waiting (and, at the end, of its own history).
    void resample(std::vector<int16_t>& block) {
        SRC_DATA data{};
        data.data_in = mono.data() + used;
        data.input_frames = static_cast<long>(mono.size() - used);
        data.data_out = resampled.data();
        data.output_frames = static_cast<long>(resampled.size());
        data.end_of_input = endOfFile ? 1 : 0;
        data.src_ratio = static_cast<double>(kSampleRate) / info.samplerate;
        if (const int error = src_process(resampler, &data); error != 0)
            fail(path, src_strerror(error));
        // The converter may leave some input unused; it stays in `mono` for the next call.
        used += static_cast<size_t>(data.input_frames_used);
        block.resize(static_cast<size_t>(data.output_frames_gen));
        src_float_to_short_array(resampled.data(), block.data(), static_cast<int>(block.size()));
        // No output before the end of the file only means that the converter needs more input, so
        // both conditions are required.
        finished = endOfFile && data.output_frames_gen == 0;
    }
};

AudioFileReader::AudioFileReader(const std::string& path) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.path = path;
    s.file = sf_open(path.c_str(), SFM_READ, &s.info);
    // With no handle to ask, libsndfile reports the error of the failed open through a null one.
    if (!s.file && sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT)
        fail(path, "it is not an audio file of a kind libsndfile reads (WAV, FLAC, Ogg...)");
    if (!s.file)
        fail(path, sf_strerror(nullptr));
    if (s.info.channels < 1)
        fail(path, "it has no audio channels");
    if (s.info.samplerate < kLowestRate || s.info.samplerate > kHighestRate)
        fail(path, "its sample rate " + std::to_string(s.info.samplerate) + " Hz is not supported");
    if (s.info.samplerate != kSampleRate) {
        int error = 0;
        s.resampler = src_new(kResamplerConverter, 1, &error);
        if (!s.resampler)
            fail(path, src_strerror(error));
        const double ratio = static_cast<double>(kSampleRate) / s.info.samplerate;
        // Room for one full block: at twice kSampleRate the ratio is 0.5, giving 2049 places.
        s.resampled.resize(static_cast<size_t>(std::ceil(kBlockFrames * ratio)) + 1);
    }
}

// Defined here because destroying state_ needs the complete State.
AudioFileReader::~AudioFileReader() = default;

int AudioFileReader::sourceRate() const {
    return state_->info.samplerate;
}

int AudioFileReader::sourceChannels() const {
    return state_->info.channels;
}

void AudioFileReader::read(std::vector<int16_t>& block) {
    State& s = *state_;
    block.clear();
    while (block.empty() && !s.finished) {
        // Refilling earlier would overwrite samples the converter has not taken yet.
        if (s.used == s.mono.size() && !s.endOfFile)
            s.readBlock();
        if (s.resampler) {
            // This may yield nothing while the filter fills, so the loop goes round again rather
            // than return an empty block, which callers take as the end.
            s.resample(block);
            continue;
        }
        block.resize(s.mono.size());
        src_float_to_short_array(s.mono.data(), block.data(), static_cast<int>(block.size()));
        s.used = s.mono.size();
        // Without a converter nothing is held back, so the end of the file is the end of the
        // output.
        s.finished = s.endOfFile;
    }
}

WavAudio readWavFile(const std::string& path) {
    AudioFileReader reader(path);
    WavAudio audio;
    audio.sourceRate = reader.sourceRate();
    audio.sourceChannels = reader.sourceChannels();
    std::vector<int16_t> block;
    for (reader.read(block); !block.empty(); reader.read(block))
        audio.samples.insert(audio.samples.end(), block.begin(), block.end());
    return audio;
}

} // namespace orvane::speech
