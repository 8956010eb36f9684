#pragma once

#include "Endpointer.h"

#include <cstdint>
#include <memory>
#include <span>

namespace orvane::speech {

// Takes a steady noise (a fan, a computer, hiss) out of the audio when it sits close under the speech:
// webrtc-audio-processing's noise suppression, which follows the noise from frame to frame. In a quiet
// room, or under other people's talk, which the suppression mistakes for noise to remove and garbles,
// the audio passes unchanged. The suppression runs all the time, so that its estimate of the noise is
// ready when the room calls for it.
class Denoiser {
public:
    Denoiser();
    ~Denoiser();
    Denoiser(const Denoiser&) = delete;
    Denoiser& operator=(const Denoiser&) = delete;

    // One 10 ms frame of 16 kHz audio, denoised in place if the room calls for it. `inUtterance`: the
    // frame belongs to speech that is being listened to; the choice changes only outside speech. True
    // when it changed with this frame: the audio's level is no longer what it was.
    bool process(std::span<int16_t> frame, bool inUtterance);
    bool active() const { return active_; }

private:
    void measure(double energyDb, bool inUtterance);
    void decide();

    struct Suppression;
    std::unique_ptr<Suppression> suppression_;
    SpeechBandMeter band_; // of the audio as it comes
    RecentLevels recentDb_;
    int64_t frames_ = 0;
    double utterancePeakDb_ = 0;
    int64_t utteranceFrames_ = 0;
    double speechPeakDb_ = -1; // negative: no speech heard yet
    bool active_ = false;
    bool switched_ = false;
};

} // namespace orvane::speech
