#include "Denoiser.h"

#include "SpeechError.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>

namespace orvane::speech {

namespace {
// The noise is measured over the last 3 s, again every half second outside speech.
constexpr size_t kRecentFrames = 300;
constexpr int64_t kDecideEveryFrames = 50;
// Speech that sets the level the noise is compared with: a word, not a click.
constexpr int64_t kShortestSpeechFrames = 30;
// The noise's troughs (its quietest tenth of frames) within this of the speech's peak call for
// suppression ...
constexpr double kCloseUnderSpeechDb = 24.0;
// ... if the noise is steady: the level 40 % of frames stay under is this near its troughs. Other
// people's talk rises and falls by more.
constexpr double kSteadyWithinDb = 3.0;
constexpr double kSwitchMarginDb = 2.0;
constexpr double kTroughShare = 0.1;
constexpr double kSteadyShare = 0.4;
// webrtc's "high" suppression: on the development set's white and pink noise at 10 dB, more commands
// heard and fewer other phrases accepted than at "moderate".
constexpr auto kSuppressionLevel = webrtc::NoiseSuppression::kHigh;
} // namespace

struct Denoiser::Suppression {
    std::unique_ptr<webrtc::AudioProcessing> processing{webrtc::AudioProcessing::Create()};
    webrtc::AudioFrame frame;
};

Denoiser::Denoiser() : suppression_(std::make_unique<Suppression>()), recentDb_(kRecentFrames) {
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
    f.samples_per_channel_ = std::min(frame.size(), static_cast<size_t>(Endpointer::kFrameSamples));
    std::copy(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(f.samples_per_channel_), f.data_);
    if (suppression_->processing->ProcessStream(&f) == 0 && active_)
        std::copy(f.data_, f.data_ + f.samples_per_channel_, frame.begin());
    return switched_;
}

void Denoiser::measure(double energyDb, bool inUtterance) {
    recentDb_.add(energyDb);
    ++frames_;
    if (inUtterance) {
        utterancePeakDb_ = utteranceFrames_ == 0 ? energyDb : std::max(utterancePeakDb_, energyDb);
        ++utteranceFrames_;
        return;
    }
    if (utteranceFrames_ >= kShortestSpeechFrames)
        speechPeakDb_ = utterancePeakDb_;
    utteranceFrames_ = 0;
    if (frames_ % kDecideEveryFrames == 0)
        decide();
}

void Denoiser::decide() {
    if (speechPeakDb_ < 0 || !recentDb_.full())
        return;
    const double steadyDb = recentDb_.levelBelow(kSteadyShare);
    const double troughDb = recentDb_.levelBelow(kTroughShare);
    const double closeUnderDb = speechPeakDb_ - troughDb;
    const bool steady = steadyDb - troughDb < kSteadyWithinDb;
    // Only a clear change of the room turns it on or off: each switch changes the level of everything the
    // endpointer hears.
    const bool wanted = steady && closeUnderDb < (active_ ? kCloseUnderSpeechDb + kSwitchMarginDb
                                                          : kCloseUnderSpeechDb - kSwitchMarginDb);
    switched_ = wanted != active_;
    active_ = wanted;
}

} // namespace orvane::speech
