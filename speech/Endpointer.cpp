/*
 * Cuts a stream of audio frames into utterances by comparing each frame's energy with a noise
 * floor that adapts as frames arrive. push waits for enough loud frames to open an utterance, then
 * follows it until quiet or excessive length ends it; finish ends it when the stream does. Both go
 * through close, which drops bursts that are too short and works out the bounds.
 */
#include "Endpointer.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace orvane::speech {

Endpointer::Endpointer() : Endpointer(Settings{}) {}

Endpointer::Endpointer(const Settings& settings) : settings_(settings) {}

// Mean square in decibels: a constant amplitude of 1000 gives about 60. Adding 1 makes pure
// silence 0 rather than minus infinity, so no energy is negative and a negative floor can mean
// "not yet known".
double Endpointer::frameEnergyDb(std::span<const int16_t> frame) {
    double sum = 0;
    for (const int16_t s : frame)
        sum += static_cast<double>(s) * s;
    return 10.0 * std::log10(sum / std::max<size_t>(frame.size(), 1) + 1.0);
}

std::optional<Endpointer::Utterance> Endpointer::push(std::span<const int16_t> frame) {
    const double energy = frameEnergyDb(frame);
    const int64_t index = frame_++;

    if (floorDb_ < 0)
        floorDb_ = energy;
    // Both tests use the floor left by earlier frames, before this frame moves it.
    const bool loudForOnset = energy > settings_.minEnergyDb && energy > floorDb_ + settings_.onsetDb;
    const bool loudForSustain = energy > settings_.minEnergyDb && energy > floorDb_ + settings_.sustainDb;

    // The floor follows quiet stretches quickly downwards and creeps upwards (about 3 dB a second) so that
    // a steady noise becomes the new floor while speech, which is never steady that long, does not.
    if (energy < floorDb_)
        floorDb_ = 0.7 * floorDb_ + 0.3 * energy;
    else if (!active_)
        floorDb_ += std::min(0.03, energy - floorDb_);
    else
        floorDb_ += std::min(0.005, energy - floorDb_);

    recentLoud_ = (recentLoud_ << 1) | (loudForOnset ? 1u : 0u);
    const uint32_t windowMask = settings_.onsetWindow >= 32 ? ~0u : ((1u << settings_.onsetWindow) - 1u);

    if (!active_) {
        if (std::popcount(recentLoud_ & windowMask) >= settings_.onsetFrames) {
            active_ = true;
            // The onset is the oldest loud frame of the window.
            const int oldest = 31 - std::countl_zero(recentLoud_ & windowMask);
            // Bit 0 is the current frame, so with the highest set bit at 5 speech began five
            // frames ago.
            speechBegin_ = index - oldest;
            lastLoud_ = index;
            quietRun_ = 0;
            loudFrames_ = std::popcount(recentLoud_ & windowMask);
        }
        return std::nullopt;
    }

    if (loudForSustain) {
        lastLoud_ = index;
        quietRun_ = 0;
        ++loudFrames_;
    } else {
        ++quietRun_;
    }
    if (quietRun_ >= settings_.hangoverFrames || index + 1 - speechBegin_ >= settings_.maxUtteranceFrames)
        return close();
    return std::nullopt;
}

std::optional<Endpointer::Utterance> Endpointer::close() {
    active_ = false;
    recentLoud_ = 0;
    if (loudFrames_ < settings_.minSpeechFrames)
        return std::nullopt;
    Utterance u;
    u.speechBegin = speechBegin_;
    u.speechEnd = lastLoud_ + 1;
    u.firstFrame = std::max<int64_t>(0, speechBegin_ - settings_.preRollFrames);
    // Clamped to frames that exist: the stream may have just begun, or ended before the tail was
    // complete.
    u.endFrame = std::min<int64_t>(frame_, u.speechEnd + settings_.tailFrames);
    return u;
}

std::optional<Endpointer::Utterance> Endpointer::finish() {
    if (!active_)
        return std::nullopt;
    return close();
}

void Endpointer::interrupt() {
    active_ = false;
    recentLoud_ = 0;
    quietRun_ = 0;
}

} // namespace orvane::speech
