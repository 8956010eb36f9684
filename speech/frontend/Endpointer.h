#pragma once

#include "AudioFormat.h"
#include "Settings.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvane::speech {

// A second-order IIR section (RBJ cookbook Butterworth), run sample by sample with its state kept.
class Biquad {
public:
    static Biquad highPass(double cornerHz, double sampleRate);
    static Biquad lowPass(double cornerHz, double sampleRate);
    double step(double x);

private:
    static Biquad butterworth(double cornerHz, double sampleRate, bool highPass);

    double b0_ = 1, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
    double z1_ = 0, z2_ = 0;
};

// Energy in dB of the speech band (250-4000 Hz) of frames of audio; the filters' state carries over from
// frame to frame.
class SpeechBandMeter {
public:
    SpeechBandMeter();
    double energyDb(std::span<const int16_t> frame);

private:
    Biquad highPass1_, highPass2_, lowPass_;
};

// The levels of the last frames, and the level that a share of them stays below.
class RecentLevels {
public:
    explicit RecentLevels(size_t frames);
    void add(double level);
    bool full() const { return levels_.size() == frames_; }
    // The level below which this share of the frames held lies (0.1: the troughs).
    double levelBelow(double share);
    void clear();

private:
    size_t frames_;
    std::vector<double> levels_; // a ring; next_ is the oldest once it is full
    std::vector<double> sortScratch_;
    size_t next_ = 0;
};

// The speech of one voice that stands out of an utterance: someone speaking to the microphone while another
// voice talks on nearby, more quietly. The frames around the utterance's loudest that reach within
// belowPeakDb of it, gaps of up to bridgeFrames between them bridged (the softer sounds between a command's
// words). None when that is most of the utterance (nothing stands out: one voice said it all), too short to
// be a word, or without otherVoiceFrames of the utterance before it and after it: the other voice talks on
// around what is said to the microphone, while a command said with a softer word added ("stop music
// please") or at the start or the end of a sentence is one voice, whose quieter words the stretch would
// leave out. Frames are indices into the energies given.
struct ForegroundSettings {
    double belowPeakDb = 10.0;
    int bridgeFrames = 35;
    double mostOfSpeech = 0.6;
    int shortestFrames = 12;
    int otherVoiceFrames = 20;

    static constexpr char kStage[] = "foreground";
    void Register(SettingList& list);
    void Validate() const { validateSettings(*this); }
    std::string ToString() const { return settingsText(*this); }
};
struct LoudStretch {
    int first = 0;
    int end = 0;
};
std::optional<LoudStretch> foregroundSpeech(std::span<const double> energiesDb,
                                            const ForegroundSettings& settings = {});

// Where the endpointer found speech. Frame indices are counted from the start of the stream.
struct Utterance {
    int64_t firstFrame = 0;  // first frame of the audio to decode
    int64_t endFrame = 0;    // one past the last frame to decode
    int64_t speechBegin = 0; // first loud frame
    int64_t speechEnd = 0;   // one past the last loud frame
    int64_t loudFrames = 0;  // frames of speech in it
};

// Finds utterances in a stream of 10 ms frames by the energy of the speech band (250-4000 Hz).
//
// The band leaves out what steady noises put most of their energy into (mains hum, a fan's or an engine's
// rumble, brown noise) and what speech puts little into. An utterance starts when most of a few frames in a
// row stand well above the noise floor. The floor follows the troughs of the band energy, and is never
// below the level that a good part of the last seconds' frames reach: other people's talk in the room never
// stops long enough for its troughs to show, but it goes on all the time, so that most of it is background.
// While an utterance goes on, a frame counts as speech when it stands above the floor and not too far
// below the utterance's own peak: a room's reverberation, which decays from the speech peak, ends after a
// while even when it stays above the floor.
//
// The end of an utterance is decided in two steps. After a short run of quiet frames the endpointer
// reports a pause: the caller may decode what it has and end the utterance there (a complete command was
// said). Otherwise the utterance goes on, and speech that resumes within the longer hangover belongs to it
// (a pause between the words of one command); within a pause it takes several loud frames close together,
// as a word has, not the odd loud syllable of the talk around. Speech that runs on past the longest utterance
// is split at its quietest point and goes on as a new utterance, so that nothing is cut in the middle of a
// word.
class Endpointer {
public:
    static constexpr int kFrameSamples = kSampleRate / 100; // 10 ms

    struct Settings {
        double onsetDb = 10.0;         // band energy above the floor that counts as speech at the onset
        double sustainDb = 6.0;        // ... and while an utterance is going on
        double belowPeakDb = 22.0;     // ... but no further below the utterance's peak than this
        double minEnergyDb = 15;       // frames quieter than this are never speech (about -75 dBFS)
        int onsetFrames = 6;           // loud frames needed within the onset window
        int onsetWindow = 10;          //
        int pauseFrames = 20;          // quiet frames after which a complete command may end the utterance
        int resumeFrames = 4;          // loud frames within the onset window that resume it after a pause
        int hangoverFrames = 70;       // quiet frames that end an utterance whatever was said
        int preRollFrames = 25;        // audio kept before the onset
        int tailFrames = 10;           // audio kept after the last loud frame
        int minSpeechFrames = 12;      // shorter bursts are clicks, not words
        int maxUtteranceFrames = 600;  // longer speech is split at its quietest point ...
        int splitSearchFrames = 250;   // ... among its last frames this many
        int backgroundFrames = 300;    // recent frames whose band energy shows a continuous background ...
        double backgroundShare = 0.4;  // ... at the level this share of them stays below
        double overBackgroundDb = 8.0; // band energy above that background that counts at the onset
        double backgroundMinAboveTroughsDb = 6.0;  // nearer the floor's troughs it is a steady noise ...
        double backgroundMaxAboveTroughsDb = 22.0; // ... further above them one voice with quiet between

        static constexpr char kStage[] = "endpointer";
        void Register(SettingList& list);
        void Validate() const { validateSettings(*this); }
        std::string ToString() const { return settingsText(*this); }
    };

    enum class Event {
        None,
        Pause, // a short pause: the utterance so far may be decided and ended with close()
        End,   // the utterance is over (or was split: the speech after the split goes on as a new one)
    };
    struct Step {
        Event event = Event::None;
        Utterance utterance; // for Pause and End
    };

    Endpointer();
    explicit Endpointer(const Settings& settings);

    // Feeds one frame of kFrameSamples samples.
    Step push(std::span<const int16_t> frame);
    // Ends the utterance that is going on now (after a pause the caller decided).
    void close();
    // Ends a pending utterance at the end of the stream.
    std::optional<Utterance> finish();
    // Forgets any pending utterance (after a gap in the audio); the noise floor is kept.
    void interrupt();
    // Forgets the noise floor and the background level, to learn them again from the next frames: the
    // audio's level changed (noise suppression turned on or off).
    void relearnNoise();

    const Settings& settings() const { return settings_; }
    bool inUtterance() const { return active_; }
    int64_t framesSeen() const { return frame_; }
    // Frames of audio before an utterance's onset that the caller must keep.
    int64_t framesToKeep() const;

private:
    double floorInput(double energy) const;
    double echoLimitDb(int64_t index) const;
    void updateFloor(double frameEnergy);
    double backgroundDb();
    void rememberBackground(double energy);
    uint32_t windowMask() const;
    int inWindow(uint32_t loudBits) const; // loud frames among the onset window's
    Step onset(int64_t index);
    Utterance current() const;
    // Ends the utterance going on now; returns it unless it was too short to be speech.
    std::optional<Utterance> closeUtterance();
    Step split();

    Settings settings_;
    SpeechBandMeter band_;
    int64_t frame_ = 0;
    double floorDb_ = -1.0;       // negative: not yet known
    RecentLevels recentEnergies_; // the last backgroundFrames frames' band energy
    uint32_t recentLoud_ = 0;     // bit i: frame_-1-i was loud at onset level
    uint32_t recentSustain_ = 0;  // bit i: frame_-1-i was loud at sustain level
    bool active_ = false;
    int64_t speechBegin_ = 0;
    int64_t decodeFrom_ = 0; // first frame of the audio to decode: the pre-roll, or the split point
    int64_t lastLoud_ = 0;
    int quietRun_ = 0;
    int64_t loudFrames_ = 0;
    double peakDb_ = 0;
    // The peak of the last utterance, for telling its reverberation from new speech.
    double lastPeakDb_ = -1e9;
    int64_t lastEndFrame_ = 0;
    std::vector<double> energies_; // band energy of every frame since speechBegin_
};

} // namespace orvane::speech
