#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace orvane::speech {

// Finds utterances in a stream of 10 ms frames by their energy above a tracked noise floor.
//
// An utterance starts when most of a few frames in a row stand well above the floor, and ends after a
// short run of quiet frames; its bounds include a little audio before the onset and after the last loud
// frame, because weak consonants at either end fall below the threshold.
class Endpointer {
public:
    static constexpr int kFrameSamples = 160; // 10 ms at 16 kHz

    struct Settings {
        double onsetDb = 10.0;   // frame energy above the floor that counts as speech at the onset
        double sustainDb = 6.0;  // ... and while an utterance is going on
        double minEnergyDb = 28; // frames quieter than this are never speech (digital near-silence)
        int onsetFrames = 6;     // loud frames needed within the onset window
        int onsetWindow = 10;
        int hangoverFrames = 25;       // quiet frames that end an utterance
        int preRollFrames = 25;        // audio kept before the onset
        int tailFrames = 10;           // audio kept after the last loud frame
        int minSpeechFrames = 12;      // shorter bursts are clicks, not words
        int maxUtteranceFrames = 1000; // longer talk is cut here
    };

    // Frame indices are counted from the start of the stream.
    struct Utterance {
        int64_t firstFrame = 0;  // first frame of the audio to decode
        int64_t endFrame = 0;    // one past the last frame to decode
        int64_t speechBegin = 0; // first loud frame
        int64_t speechEnd = 0;   // one past the last loud frame
    };

    Endpointer();
    explicit Endpointer(const Settings& settings);

    // Feeds one frame of kFrameSamples samples. Returns an utterance when this frame ends one.
    std::optional<Utterance> push(std::span<const int16_t> frame);
    // Ends a pending utterance at the end of the stream.
    std::optional<Utterance> finish();
    // Forgets any pending utterance (after a gap in the audio); the noise floor is kept.
    void interrupt();

    bool inUtterance() const { return active_; }
    int64_t framesSeen() const { return frame_; }
    int preRollFrames() const { return settings_.preRollFrames; }

    static double frameEnergyDb(std::span<const int16_t> frame);

private:
    std::optional<Utterance> close();

    Settings settings_;
    int64_t frame_ = 0;
    double floorDb_ = -1.0;   // negative: not yet known
    uint32_t recentLoud_ = 0; // bit i: frame_-1-i was loud at onset level
    bool active_ = false;
    int64_t speechBegin_ = 0;
    int64_t lastLoud_ = 0;
    int quietRun_ = 0;
    int loudFrames_ = 0;
};

} // namespace orvane::speech
