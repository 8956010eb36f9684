/*
 * Runs noise suppression on each frame and decides from measured levels whether its result
 * replaces the audio. process() first measures the incoming frame, which may change the choice
 * through decide(), and then suppresses, so a new choice already applies to the frame that brought
 * it about. Levels are taken before suppression, so switching does not disturb its own
 * measurements.
 */
#include "Denoiser.h"

#include "SpeechError.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>

namespace orvane::speech {

namespace {
// webrtc's "high" suppression: on the development set's white and pink noise at 10 dB, more commands
// heard and fewer other phrases accepted than at "moderate".
constexpr auto kSuppressionLevel = webrtc::NoiseSuppression::kHigh;
} // namespace

struct Denoiser::Suppression {
    std::unique_ptr<webrtc::AudioProcessing> processing{webrtc::AudioProcessing::Create()};
    webrtc::AudioFrame frame;
};

Denoiser::Denoiser(const DenoiserSettings& settings)
    : settings_(settings), suppression_(std::make_unique<Suppression>()), recentDb_(settings.recentFrames) {
    // Create() gives nothing when the library cannot initialise itself.
    webrtc::NoiseSuppression* ns =
        suppression_->processing ? suppression_->processing->noise_suppression() : nullptr;
    if (!ns || ns->set_level(kSuppressionLevel) != 0 || ns->Enable(true) != 0)
        throw SpeechError("webrtc-audio-processing's noise suppression could not be set up.");
}

Denoiser::~Denoiser() = default;

bool Denoiser::process(std::span<int16_t> frame, bool inUtterance) {
    switched_ = false;
    measure(band_.energyDb(frame), inUtterance);
    webrtc::AudioFrame& f = suppression_->frame;
    f.sample_rate_hz_ = kSampleRate;
    f.num_channels_ = 1;
    // Caps the copy at one frame's samples; anything beyond that in a longer span is left
    // unchanged.
    f.samples_per_channel_ = std::min(frame.size(), static_cast<size_t>(Endpointer::kFrameSamples));
    std::copy(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(f.samples_per_channel_), f.data_);
    // ProcessStream stands first in the condition so that it also runs while inactive. If it
    // fails, the frame keeps its original audio.
    if (suppression_->processing->ProcessStream(&f) == 0 && active_)
        std::copy(f.data_, f.data_ + f.samples_per_channel_, frame.begin());
    return switched_;
}

void Denoiser::measure(double energyDb, bool inUtterance) {
    recentDb_.add(energyDb);
    ++frames_;
    if (inUtterance) {
        // The first frame starts the peak afresh, so a louder earlier utterance cannot carry over.
        utterancePeakDb_ = utteranceFrames_ == 0 ? energyDb : std::max(utterancePeakDb_, energyDb);
        ++utteranceFrames_;
        return;
    }
    // Reached on the first frame after an utterance. With the default of 30 frames, one of 29 (290
    // ms) leaves the former speech level standing. Later quiet frames have a count of 0 and cannot
    // overwrite it, as the setting is at least 1.
    if (utteranceFrames_ >= settings_.shortestSpeechFrames)
        speechPeakDb_ = utterancePeakDb_;
    utteranceFrames_ = 0;
    // frames_ also counts speech, and a turn that falls within an utterance is skipped, not made
    // up afterwards.
    if (frames_ % settings_.decideEveryFrames == 0)
        decide();
}

void Denoiser::decide() {
    // Until speech has been heard and the window is full (3 s by default), the choice stays as it
    // is.
    if (speechPeakDb_ < 0 || !recentDb_.full())
        return;
    const double steadyDb = recentDb_.levelBelow(settings_.steadyShare);
    const double troughDb = recentDb_.levelBelow(settings_.troughShare);
    const double closeUnderDb = speechPeakDb_ - troughDb;
    const bool steady = steadyDb - troughDb < settings_.steadyWithinDb;
    // Only a clear change of the room turns it on or off: each switch changes the level of everything the
    // endpointer hears.
    const bool wanted =
        steady && closeUnderDb < (active_ ? settings_.closeUnderSpeechDb + settings_.switchMarginDb
                                          : settings_.closeUnderSpeechDb - settings_.switchMarginDb);
    switched_ = wanted != active_;
    active_ = wanted;
}

void DenoiserSettings::Register(SettingList& list) {
    list.add("recent_frames", recentFrames, size_t{1}, size_t{6000});
    // The lower bound of 1 matters: measure() divides by this value.
    list.add("decide_every_frames", decideEveryFrames, int64_t{1}, int64_t{6000});
    list.add("shortest_speech_frames", shortestSpeechFrames, int64_t{1}, int64_t{1000});
    list.add("close_under_speech_db", closeUnderSpeechDb, 0.0, 100.0);
    list.add("steady_within_db", steadyWithinDb, 0.0, 60.0);
    list.add("switch_margin_db", switchMarginDb, 0.0, 60.0);
    list.add("trough_share", troughShare, 0.0, 1.0);
    list.add("steady_share", steadyShare, 0.0, 1.0);
}

} // namespace orvane::speech
