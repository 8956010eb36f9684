#pragma once

#include <string>
#include <vector>

namespace orvane::speech {

struct RoomMeanSettings {
    // The room's cepstral mean remembers this many frames of speech (5 s, as PocketSphinx's own running
    // mean does)...
    int memoryFrames = 500;
    // ...and an utterance's mean is drawn towards it as if the room's were this many frames (1 s) of the
    // utterance's speech.
    int priorFrames = 100;
};

// The speech's average cepstrum in this room and through this microphone. Normalising a short utterance
// by its own mean alone takes away much of what its few phones have in common (a single spoken word is
// mostly one vowel); the room's mean, learnt from every utterance heard, does not.
class RoomMean {
public:
    explicit RoomMean(const RoomMeanSettings& settings = {}) : settings_(settings) {}

    // The mean to subtract from an utterance whose own is `own`, over `frames` frames of speech: its own,
    // drawn towards the room's (the first utterance has only its own). The room's then follows it.
    std::vector<float> take(const std::vector<double>& own, int frames);

private:
    RoomMeanSettings settings_;
    std::vector<double> mean_;
    int weight_ = 0; // frames of speech the mean stands for
};

} // namespace orvane::speech
