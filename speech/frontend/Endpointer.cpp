#include "Endpointer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace orvane::speech {

namespace {
// The speech band: below it lie hum and rumble, above it little of speech's energy but much of hiss.
constexpr double kBandLowHz = 250.0;
constexpr double kBandHighHz = 4000.0;
// How fast the floor follows: quickly downwards; upwards about 3 dB a second outside speech (a steady
// noise becomes the new floor) and 0.5 dB a second inside it (speech, never steady that long, does not).
constexpr double kFloorFallWeight = 0.3;
constexpr double kFloorRisePerFrameQuiet = 0.03;
constexpr double kFloorRisePerFrameSpeech = 0.005;
// A room's reverberation decays from the last utterance's peak by tens of dB a second; right after an
// utterance, an onset must stand above what that decay can still leave, less this release per frame.
constexpr double kEchoReleaseDbPerFrame = 0.1;
// Frames averaged when looking for the quietest point to split long speech at.
constexpr int kSplitSmoothingFrames = 5;
} // namespace

Biquad Biquad::butterworth(double cornerHz, double sampleRate, bool highPass) {
    // High- and low-pass share their poles; their zeros lie at DC or at Nyquist.
    const double w = 2 * std::numbers::pi * cornerHz / sampleRate;
    const double alpha = std::sin(w) / std::numbers::sqrt2;
    const double a0 = 1 + alpha;
    const double sign = highPass ? -1.0 : 1.0;
    Biquad f;
    f.b1_ = sign * (1 - sign * std::cos(w)) / a0;
    f.b0_ = sign * f.b1_ / 2;
    f.b2_ = f.b0_;
    f.a1_ = -2 * std::cos(w) / a0;
    f.a2_ = (1 - alpha) / a0;
    return f;
}

Biquad Biquad::highPass(double cornerHz, double sampleRate) {
    return butterworth(cornerHz, sampleRate, true);
}

Biquad Biquad::lowPass(double cornerHz, double sampleRate) {
    return butterworth(cornerHz, sampleRate, false);
}

double Biquad::step(double x) {
    // Transposed direct form II: two state values, stable in double precision at these corners.
    const double y = b0_ * x + z1_;
    z1_ = b1_ * x - a1_ * y + z2_;
    z2_ = b2_ * x - a2_ * y;
    return y;
}

SpeechBandMeter::SpeechBandMeter()
    : highPass1_(Biquad::highPass(kBandLowHz, kSampleRate)),
      highPass2_(Biquad::highPass(kBandLowHz, kSampleRate)),
      lowPass_(Biquad::lowPass(kBandHighHz, kSampleRate)) {}

double SpeechBandMeter::energyDb(std::span<const int16_t> frame) {
    double sum = 0;
    for (const int16_t s : frame) {
        const double y = lowPass_.step(highPass2_.step(highPass1_.step(s)));
        sum += y * y;
    }
    return 10.0 * std::log10(sum / static_cast<double>(std::max<size_t>(frame.size(), 1)) + 1.0);
}

RecentLevels::RecentLevels(size_t frames) : frames_(frames) {
    levels_.reserve(frames);
    sortScratch_.reserve(frames);
}

void RecentLevels::add(double level) {
    if (levels_.size() < frames_)
        levels_.push_back(level);
    else
        levels_[next_] = level;
    next_ = (next_ + 1) % frames_;
}

double RecentLevels::levelBelow(double share) {
    sortScratch_.assign(levels_.begin(), levels_.end());
    const auto nth =
        sortScratch_.begin() + static_cast<ptrdiff_t>(share * static_cast<double>(sortScratch_.size()));
    std::nth_element(sortScratch_.begin(), nth, sortScratch_.end());
    return *nth;
}

void RecentLevels::clear() {
    levels_.clear();
    next_ = 0;
}

Endpointer::Endpointer() : Endpointer(Settings{}) {}

Endpointer::Endpointer(const Settings& settings)
    : settings_(settings), recentEnergies_(static_cast<size_t>(settings.backgroundFrames)) {}

int64_t Endpointer::framesToKeep() const {
    return settings_.preRollFrames + settings_.onsetWindow;
}

double Endpointer::floorInput(double energy) const {
    // Digital silence (a virtual microphone, the gaps a synthesizer leaves) is no floor that speech must
    // stand above: the faintest hiss after it would count as an onset. The limits sit under the quietest
    // room a real microphone gives, so that speech is measured against the room whatever the level: at
    // 28 dB (-62 dBFS) the soft starts and ends of words said 30 dB down sank under them.
    return std::max(energy, settings_.minEnergyDb - settings_.onsetDb / 2);
}

double Endpointer::echoLimitDb(int64_t index) const {
    return lastPeakDb_ - settings_.belowPeakDb -
           kEchoReleaseDbPerFrame * static_cast<double>(index - lastEndFrame_);
}

void Endpointer::updateFloor(double frameEnergy) {
    const double energy = floorInput(frameEnergy);
    if (energy < floorDb_)
        floorDb_ = (1 - kFloorFallWeight) * floorDb_ + kFloorFallWeight * energy;
    else
        floorDb_ += std::min(active_ ? kFloorRisePerFrameSpeech : kFloorRisePerFrameQuiet, energy - floorDb_);
}

// The background level is this endpointer's own, not a voice-activity detector's: the one Debian ships
// (webrtc-audio-processing's) calls most frames of other people's talk voice; it hears speech, not whose
// it is (docs/recognizer.md has the figures).
double Endpointer::backgroundDb() {
    // Until the first seconds are in, the troughs alone make the floor; 0 dB lies below every frame's energy.
    if (!recentEnergies_.full())
        return 0;
    const double level = recentEnergies_.levelBelow(settings_.backgroundShare);
    // Close to the troughs, the background is a steady noise, which the troughs follow well enough. Far above
    // them, the level is one voice's, with real quiet between its words: someone talking to the microphone
    // (sentences chopped into words would pass for commands), not the talk around it.
    const double aboveTroughs = level - floorDb_;
    const bool talkAround = aboveTroughs >= settings_.backgroundMinAboveTroughsDb &&
                            aboveTroughs <= settings_.backgroundMaxAboveTroughsDb;
    return talkAround ? level : 0;
}

void Endpointer::rememberBackground(double energy) {
    recentEnergies_.add(floorInput(energy));
}

Endpointer::Step Endpointer::push(std::span<const int16_t> frame) {
    const double energy = band_.energyDb(frame);
    const int64_t index = frame_++;
    if (floorDb_ < 0)
        floorDb_ = floorInput(energy);
    const double background = backgroundDb();
    const double floorDb = std::max(floorDb_, background);
    const bool aboveNoise = energy > settings_.minEnergyDb;
    const bool loudForOnset = aboveNoise && energy > floorDb_ + settings_.onsetDb &&
                              energy > background + settings_.overBackgroundDb && energy > echoLimitDb(index);
    const bool loudForSustain =
        aboveNoise && energy > floorDb + settings_.sustainDb && energy > peakDb_ - settings_.belowPeakDb;
    updateFloor(energy);
    rememberBackground(energy);
    recentLoud_ = (recentLoud_ << 1) | (loudForOnset ? 1u : 0u);
    recentSustain_ = (recentSustain_ << 1) | (loudForSustain ? 1u : 0u);
    energies_.push_back(energy);

    if (!active_) {
        if (energies_.size() > static_cast<size_t>(settings_.onsetWindow))
            energies_.erase(energies_.begin());
        return onset(index);
    }

    // Within a pause, talk in the background has loud frames now and then; a word has them close together.
    const bool inPause = quietRun_ >= settings_.pauseFrames;
    const int recentSustained = inWindow(recentSustain_);
    if (loudForSustain && (!inPause || recentSustained >= settings_.resumeFrames)) {
        lastLoud_ = index;
        quietRun_ = 0;
        ++loudFrames_;
        peakDb_ = std::max(peakDb_, energy);
    } else {
        ++quietRun_;
    }
    // The first loud frames of a word after a pause count as quiet until enough of them resume it; they
    // must not end the utterance meanwhile.
    const int pendingLoud = inPause ? recentSustained : 0;
    if (quietRun_ >= settings_.hangoverFrames + pendingLoud) {
        Step step;
        if (const auto u = closeUtterance()) {
            step.event = Event::End;
            step.utterance = *u;
        }
        return step;
    }
    if (quietRun_ == settings_.pauseFrames && loudFrames_ >= settings_.minSpeechFrames)
        return {Event::Pause, current()};
    if (index + 1 - speechBegin_ >= settings_.maxUtteranceFrames)
        return split();
    return {};
}

uint32_t Endpointer::windowMask() const {
    return settings_.onsetWindow >= 32 ? ~0u : ((1u << settings_.onsetWindow) - 1u);
}

int Endpointer::inWindow(uint32_t loudBits) const {
    return std::popcount(loudBits & windowMask());
}

Endpointer::Step Endpointer::onset(int64_t index) {
    const int loud = inWindow(recentLoud_);
    if (loud < settings_.onsetFrames)
        return {};
    active_ = true;
    // The onset is the oldest loud frame of the window.
    const int oldest = 31 - std::countl_zero(recentLoud_ & windowMask());
    speechBegin_ = index - oldest;
    decodeFrom_ = std::max<int64_t>(0, speechBegin_ - settings_.preRollFrames);
    energies_.erase(energies_.begin(),
                    energies_.end() - std::min<ptrdiff_t>(oldest + 1, std::ssize(energies_)));
    lastLoud_ = index;
    quietRun_ = 0;
    loudFrames_ = loud;
    peakDb_ = *std::max_element(energies_.begin(), energies_.end());
    return {};
}

Utterance Endpointer::current() const {
    Utterance u;
    u.speechBegin = speechBegin_;
    u.speechEnd = lastLoud_ + 1;
    u.firstFrame = decodeFrom_;
    u.endFrame = std::min<int64_t>(frame_, u.speechEnd + settings_.tailFrames);
    u.loudFrames = loudFrames_;
    return u;
}

void Endpointer::close() {
    if (active_) {
        lastPeakDb_ = peakDb_;
        lastEndFrame_ = frame_;
    }
    active_ = false;
    recentLoud_ = 0;
    energies_.clear();
}

std::optional<Utterance> Endpointer::closeUtterance() {
    const Utterance u = current();
    close();
    if (u.loudFrames < settings_.minSpeechFrames)
        return std::nullopt;
    return u;
}

Endpointer::Step Endpointer::split() {
    // The quietest stretch among the last frames, smoothed so that a stop consonant's closure inside a word
    // does not count as a gap between words.
    const int64_t count = std::ssize(energies_);
    const int64_t from = std::max<int64_t>(kSplitSmoothingFrames, count - settings_.splitSearchFrames);
    int64_t best = count - 1;
    double bestEnergy = 1e9;
    for (int64_t i = from; i + kSplitSmoothingFrames < count; ++i) {
        double sum = 0;
        for (int64_t k = i - kSplitSmoothingFrames / 2; k <= i + kSplitSmoothingFrames / 2; ++k)
            sum += energies_[static_cast<size_t>(k)];
        if (sum < bestEnergy) {
            bestEnergy = sum;
            best = i;
        }
    }
    const int64_t splitFrame = speechBegin_ + best;
    Utterance before = current();
    before.speechEnd = splitFrame;
    before.endFrame = splitFrame;
    // The loud frames are shared out by length: only a rough count is needed for the shortest-burst rule.
    const int64_t total = std::max<int64_t>(1, frame_ - speechBegin_);
    before.loudFrames = loudFrames_ * best / total;
    loudFrames_ -= before.loudFrames;
    energies_.erase(energies_.begin(), energies_.begin() + best);
    speechBegin_ = splitFrame;
    decodeFrom_ = splitFrame;
    peakDb_ = *std::max_element(energies_.begin(), energies_.end());
    return {Event::End, before};
}

std::optional<Utterance> Endpointer::finish() {
    if (!active_)
        return std::nullopt;
    return closeUtterance();
}

void Endpointer::interrupt() {
    close();
    quietRun_ = 0;
}

void Endpointer::relearnNoise() {
    floorDb_ = -1.0;
    recentEnergies_.clear();
}

std::optional<LoudStretch> foregroundSpeech(std::span<const double> energiesDb,
                                            const ForegroundSettings& settings) {
    const int frames = static_cast<int>(energiesDb.size());
    if (frames == 0)
        return std::nullopt;
    const auto loudest = std::max_element(energiesDb.begin(), energiesDb.end());
    const double threshold = *loudest - settings.belowPeakDb;
    const int peak = static_cast<int>(loudest - energiesDb.begin());
    LoudStretch stretch{peak, peak + 1};
    for (int f = peak - 1; f >= 0 && stretch.first - f <= settings.bridgeFrames; --f)
        if (energiesDb[static_cast<size_t>(f)] >= threshold)
            stretch.first = f;
    for (int f = peak + 1; f < frames && f - (stretch.end - 1) <= settings.bridgeFrames; ++f)
        if (energiesDb[static_cast<size_t>(f)] >= threshold)
            stretch.end = f + 1;
    const int length = stretch.end - stretch.first;
    if (length < settings.shortestFrames || length > settings.mostOfSpeech * frames ||
        stretch.first < settings.otherVoiceFrames || frames - stretch.end < settings.otherVoiceFrames)
        return std::nullopt;
    return stretch;
}

void Endpointer::Settings::Register(SettingList& list) {
    list.add("onset_db", onsetDb, 0.0, 60.0);
    list.add("sustain_db", sustainDb, 0.0, 60.0);
    list.add("below_peak_db", belowPeakDb, 0.0, 100.0);
    list.add("min_energy_db", minEnergyDb, 0.0, 100.0);
    // The onset window is a 32-bit mask of the last frames.
    list.add("onset_frames", onsetFrames, 1, 32);
    list.add("onset_window", onsetWindow, 1, 32);
    list.add("pause_frames", pauseFrames, 1, 1000);
    list.add("resume_frames", resumeFrames, 1, 32);
    list.add("hangover_frames", hangoverFrames, 1, 1000);
    list.add("pre_roll_frames", preRollFrames, 0, 500);
    list.add("tail_frames", tailFrames, 0, 500);
    list.add("min_speech_frames", minSpeechFrames, 1, 1000);
    list.add("max_utterance_frames", maxUtteranceFrames, 10, 6000);
    list.add("split_search_frames", splitSearchFrames, 1, 6000);
    list.add("background_frames", backgroundFrames, 1, 6000);
    list.add("background_share", backgroundShare, 0.0, 1.0);
    list.add("over_background_db", overBackgroundDb, 0.0, 60.0);
    list.add("background_min_above_troughs_db", backgroundMinAboveTroughsDb, 0.0, 60.0);
    list.add("background_max_above_troughs_db", backgroundMaxAboveTroughsDb, 0.0, 60.0);
}

void ForegroundSettings::Register(SettingList& list) {
    list.add("below_peak_db", belowPeakDb, 0.0, 60.0);
    list.add("bridge_frames", bridgeFrames, 0, 1000);
    list.add("most_of_speech", mostOfSpeech, 0.0, 1.0);
    list.add("shortest_frames", shortestFrames, 1, 1000);
    list.add("other_voice_frames", otherVoiceFrames, 0, 1000);
}

} // namespace orvane::speech
