#pragma once

#include "AudioFormat.h"
#include "CommandGrammar.h"
#include "Denoiser.h"
#include "Endpointer.h"
#include "RecognizedPhrase.h"
#include "Settings.h"
#include "UtteranceRecognizer.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace orvane::speech {

// How the pipeline joins, splits and cuts utterances before they are heard. Frames are 10 ms.
struct PipelineSettings {
    // An utterance whose speech lasts longer than this is no command waiting for its last word: a pause
    // ends it. This also bounds how much audio is decoded again after each pause.
    int64_t maxJoinedSpeechFrames = 250;
    // Audio of the speech before a pause that is kept when the speech after it is decoded alone.
    int64_t partLeadFrames = 10;
    // The longest silence between an utterance that ended without a phrase and the next one for the two to
    // be decoded together: a speaker who stops to think in the middle of a command. Longer than the
    // endpointer's hangover, shorter than the time people usually leave between two commands.
    int64_t longestThinkingPauseFrames = 100;
    // Audio kept around the speech of one voice that stands out of the talk around it when that is decoded
    // alone: less than the endpointer keeps around an utterance, because here the audio around it is the
    // other voice, which the command's silences fit badly.
    int64_t foregroundLeadFrames = 8;
    int64_t foregroundTailFrames = 5;
    // Frames before the speech that the speech band's filters run over to settle.
    int64_t meterSettleFrames = 5;

    static constexpr char kStage[] = "pipeline";
    void Register(SettingList& list);
    void Validate() const { validateSettings(*this); }
    std::string ToString() const { return settingsText(*this); }
};

// The settings of every stage the pipeline runs before the recognizer hears an utterance.
struct FrontendSettings {
    PipelineSettings pipeline;
    ForegroundSettings foreground;
    DenoiserSettings denoiser;
    Endpointer::Settings endpointer;
};

// Every endpointed utterance the recognizer heard, reported or not, for diagnostics and tuning.
struct UtteranceTrace {
    int64_t beginSample = 0;
    int64_t endSample = 0;
    UtteranceVerdict verdict;
};

// The recognizer from audio to phrases: cuts the stream into utterances and has the utterance recognizer
// hear each. It does not care where the audio comes from, nor how an utterance is heard: the microphone
// and a WAV file go through the same code, and every model family through the same interface. Audio is
// mono 16-bit at kSampleRate, in chunks of any size.
class RecognitionPipeline {
public:
    using TraceHandler = std::function<void(const UtteranceTrace&)>;

    // Listens for the commands (in file order) with the recognizer. Throws SpeechError naming a setting
    // out of range.
    RecognitionPipeline(const std::vector<GrammarCommand>& commands,
                        std::unique_ptr<UtteranceRecognizer> recognizer,
                        const FrontendSettings& settings = {});
    ~RecognitionPipeline();
    RecognitionPipeline(const RecognitionPipeline&) = delete;
    RecognitionPipeline& operator=(const RecognitionPipeline&) = delete;

    // The rejection setting, 0..100 (RecognitionSetting.h).
    void setSetting(int setting) { recognizer_->setSetting(setting); }
    void setTraceHandler(TraceHandler handler) { trace_ = std::move(handler); }
    // The commands, in the order the phrases' and the traces' command indexes count them.
    const std::vector<QString>& commandTexts() const { return commandTexts_; }

    // The phrases that these samples complete, in order: mostly none, at most one per utterance.
    std::vector<RecognizedPhrase> process(std::span<const int16_t> samples);
    // The stream ended: an utterance still open is decided now.
    std::vector<RecognizedPhrase> finish();
    // The stream has a gap (the capture device went away): an open utterance is dropped, not decided.
    void interrupt();

private:
    // An utterance left open after a pause: its loud frames then (more now means speech resumed) and where
    // the speech after that pause starts (-1: no such pause).
    struct Pending {
        int64_t loudFrames = 0;
        int64_t partFrom = -1;
    };

    // Speech that ended without a phrase. It may be the first words of a command whose speaker paused
    // longer than a pause inside an utterance lasts: the next utterance, if it starts soon, is also decoded
    // together with it.
    struct Unfinished {
        int64_t firstFrame = 0;
        int64_t speechBegin = 0;
        int64_t speechEnd = 0;
    };

    // A phrase the recognizer accepted, and the first frame of the audio it was heard in.
    struct Decided {
        RecognizedPhrase phrase;
        int64_t firstFrame = 0;
    };

    void onPause(const Utterance& utterance);
    void onEnd(const Utterance& utterance);
    // Hears the utterance; when that is no command, the speech after its last pause alone; when that
    // is none either, the utterance together with the unfinished speech before it; and last, the speech of
    // a voice that stands out of it.
    std::optional<Decided> decide(const Utterance& utterance);
    // Someone who says a command while another voice talks on nearby: the endpointer finds one utterance
    // of both, which is no command. The loud stretch that stands out of it is heard alone.
    std::optional<Decided> decideForeground(const Utterance& utterance);
    // Hears the utterance from `firstFrame` on, its speech from `speechBegin` on.
    std::optional<RecognizedPhrase> decideSpan(int64_t firstFrame, int64_t speechBegin,
                                               const Utterance& utterance);
    // Makes way for a phrase decided now: the one held is dropped when the audio decided now includes it,
    // else reported first.
    void retireHeld(const Decided& decided);
    // The utterance is over: reports the phrase decided now, if any, and the one still held.
    void conclude(std::optional<Decided> decided);
    // Adds a phrase to those the call under way returns, decided as of now.
    void deliver(std::optional<Decided> decided);
    void trimHistory();
    void forgetStaleUnfinished();

    PipelineSettings settings_;
    ForegroundSettings foreground_;
    std::vector<QString> commandTexts_;
    std::vector<bool> startsLongerCommand_; // per command: its words begin a longer command
    std::unique_ptr<UtteranceRecognizer> recognizer_;
    std::unique_ptr<Endpointer> endpointer_;
    std::unique_ptr<Denoiser> denoiser_; // before the endpointer and the recognizer hear the audio
    TraceHandler trace_;
    Pending pending_;
    // A phrase accepted at a pause whose words may go on into a longer command: reported when no speech
    // follows soon enough to go on with it, unless the longer command replaces it.
    std::optional<Decided> held_;
    std::optional<Unfinished> unfinished_;
    std::vector<RecognizedPhrase> decided_; // by the call under way
    std::vector<int16_t> frame_;            // samples of the frame being filled
    std::vector<int16_t> history_;          // recent audio of whole frames, starting at frame historyStart_
    int64_t historyStart_ = 0;
    int64_t samplesSeen_ = 0;
};

} // namespace orvane::speech
