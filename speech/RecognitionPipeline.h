#pragma once

#include "CommandGrammar.h"
#include "Endpointer.h"
#include "UtteranceDecoder.h"
#include "UtteranceVerifier.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace orvane::speech {

// Everything the recognizer takes from the command file, with pronunciations for its words.
struct RecognizerSetup {
    CommandGrammar grammar;
    GrammarLexicon lexicon;
    SpeechModel model;
};

// Reads the command file and finds its words' pronunciations. Throws SpeechError naming the cause.
RecognizerSetup prepareRecognizer(const QString& commandFilePath, const SpeechModel& model = {});

// One phrase the pipeline reports. Positions are samples (16 kHz) since the stream began.
struct RecognizedPhrase {
    int command = -1; // index into the grammar's commands
    int64_t beginSample = 0;
    int64_t endSample = 0;
    int64_t decidedSample = 0; // how much audio had arrived when the phrase was decided
    int confidence = 0;
    std::string words;
};

// Every endpointed utterance, reported or not, for diagnostics and tuning.
struct UtteranceTrace {
    int64_t beginSample = 0;
    int64_t endSample = 0;
    UtteranceEvidence evidence;
    UtteranceVerifier::Decision decision;
    std::string words;
    std::string garbageWords;
    std::string nearMissWords;
};

// The recognizer from audio to phrases: cuts the stream into utterances, decodes each against the
// commands, and verifies it before reporting. It does not care where the audio comes from: the microphone
// and a WAV file go through the same code. Audio is 16 kHz mono 16-bit, in chunks of any size.
class RecognitionPipeline {
public:
    static constexpr int kSampleRate = Endpointer::kSampleRate;
    using PhraseHandler = std::function<void(const RecognizedPhrase&)>;
    using TraceHandler = std::function<void(const UtteranceTrace&)>;

    explicit RecognitionPipeline(const RecognizerSetup& setup, int setting = 99);
    ~RecognitionPipeline();

    const CommandGrammar& grammar() const { return grammar_; }
    // The rejection setting, 0..100; may be changed from another thread while audio is processed.
    UtteranceVerifier& verifier() { return verifier_; }
    void setTraceHandler(TraceHandler handler) { trace_ = std::move(handler); }

    void process(std::span<const int16_t> samples, const PhraseHandler& onPhrase);
    // The stream ended: an utterance still open is decided now.
    void finish(const PhraseHandler& onPhrase);
    // The stream has a gap (the capture device went away): an open utterance is dropped, not decided.
    void interrupt();

    int64_t samplesSeen() const { return samplesSeen_; }

private:
    // An utterance left open after a pause: its loud frames then (more now means speech resumed) and where
    // the speech after that pause starts (-1: no such pause).
    struct Pending {
        int64_t loudFrames = 0;
        int64_t partFrom = -1;
    };

    void onPause(const Endpointer::Utterance& utterance, const PhraseHandler& onPhrase);
    void onEnd(const Endpointer::Utterance& utterance, const PhraseHandler& onPhrase);
    // Decodes the utterance, and when that is no command, the speech after its last pause alone.
    bool decide(const Endpointer::Utterance& utterance, const PhraseHandler& onPhrase);
    bool decideSpan(int64_t firstFrame, const Endpointer::Utterance& utterance,
                    const PhraseHandler& onPhrase);
    void trimHistory();

    CommandGrammar grammar_;
    UtteranceDecoder decoder_;
    UtteranceVerifier verifier_;
    Endpointer endpointer_;
    TraceHandler trace_;
    Pending pending_;
    std::vector<int16_t> frame_;   // samples of the frame being filled
    std::vector<int16_t> history_; // recent audio of whole frames, starting at frame historyStart_
    int64_t historyStart_ = 0;
    int64_t samplesSeen_ = 0;
};

} // namespace orvane::speech
