#pragma once

#include "Endpointer.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace orvane::speech {

// Takes a steady noise (a fan, a computer, hiss) out of the audio when it sits close under the speech:
// webrtc-audio-processing's noise suppression, which follows the noise from frame to frame. In a quiet
// room, or under other people's talk, which the suppression mistakes for noise to remove and garbles,
// the audio passes unchanged. The suppression runs all the time, so that its estimate of the noise is
// ready when the room calls for it.
struct DenoiserSettings {
    // The noise is measured over the last 3 s, again every half second outside speech.
    size_t recentFrames = 300;
    int64_t decideEveryFrames = 50;
    // Speech that sets the level the noise is compared with: a word, not a click.
    int64_t shortestSpeechFrames = 30;
    // The noise's troughs (its quietest troughShare of frames) within this of the speech's peak call for
    // suppression ...
    double closeUnderSpeechDb = 24.0;
    // ... if the noise is steady: the level steadyShare of frames stay under is this near its troughs.
    // Other people's talk rises and falls by more.
    double steadyWithinDb = 3.0;
    // Suppression turns on this much below closeUnderSpeechDb and off this much above it, so that it does
    // not flap.
    double switchMarginDb = 2.0;
    double troughShare = 0.1;
    double steadyShare = 0.4;

    static constexpr char kStage[] = "denoiser";
    void Register(SettingList& list);
    void Validate() const { validateSettings(*this); }
    std::string ToString() const { return settingsText(*this); }
};

class Denoiser {
public:
    explicit Denoiser(const DenoiserSettings& settings = {});
    ~Denoiser();
    Denoiser(const Denoiser&) = delete;
    Denoiser& operator=(const Denoiser&) = delete;

    // One 10 ms frame of 16 kHz audio, denoised in place if the room calls for it. `inUtterance`: the
    // frame belongs to speech that is being listened to; the choice changes only outside speech. True
    // when it changed with this frame: the audio's level is no longer what it was.
    bool process(std::span<int16_t> frame, bool inUtterance);
    bool active() const { return active_; }
    const DenoiserSettings& settings() const { return settings_; }

private:
    void measure(double energyDb, bool inUtterance);
    void decide();

    DenoiserSettings settings_;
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
