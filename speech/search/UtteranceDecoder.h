#pragma once

#include "CommandGrammar.h"
#include "DecoderSettings.h"
#include "GrammarLexicon.h"
#include "SpeechModel.h"
#include "UtteranceVerifier.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace orvane::speech {

// Frames [first, end) of an utterance's samples.
struct FrameRange {
    int first = 0, end = 0;
};

// Decodes one endpointed utterance (16 kHz mono) with PocketSphinx: against the commands (or their
// beginnings, when the speech may stop after them), against garbage (frequent short words and single
// phones) as the measure of what the audio sounds like when it is no command, and against the commands
// with near misses of their words in their places. All searches score every senone of every frame of the
// same cepstra, so their scores compare.
class UtteranceDecoder {
public:
    // Loads the acoustic model (the slow part of start-up, tens of milliseconds). Throws SpeechError.
    UtteranceDecoder(const CommandGrammar& grammar, const GrammarLexicon& lexicon, const SpeechModel& model,
                     const DecoderSettings& settings = {});
    ~UtteranceDecoder();
    UtteranceDecoder(const UtteranceDecoder&) = delete;
    UtteranceDecoder& operator=(const UtteranceDecoder&) = delete;

    // The cheap part of the constructor's checks: every file of the model is there. Throws SpeechError
    // naming the missing file, so that a missing model is reported before the model is loaded.
    static void checkModel(const SpeechModel& model);

    const DecoderSettings& settings() const;

    struct Result {
        UtteranceEvidence evidence;
        std::string words;        // the command's words as matched, lower case
        std::string garbageWords; // what the garbage search heard, for diagnostics
        // What the search with near misses heard when it took one ("~stop~shop music"), for diagnostics.
        std::string nearMissWords;
    };
    // Asked with the evidence so far whether the next, costlier measure is wanted: after the command search,
    // the margin over garbage (without it, the margin is UtteranceEvidence::kNotScored); after that, the
    // gain of near misses. Without a predicate, everything is measured.
    using WorthScoring = std::function<bool(const UtteranceEvidence&)>;
    // `speechFrames`: how many 10 ms frames of the samples the endpointer found loud; `quiet`: a pause the
    // endpointer found between two stretches of speech, which the command's pace leaves out.
    // `loud`: where the endpointer's speech is (empty: all of the samples); speech outside the command is
    // only looked for there, not in the lead-in and tail, where a noisy room's sounds are no one's words.
    Result decode(std::span<const int16_t> samples, int speechFrames, const WorthScoring& worthScoring = {},
                  FrameRange quiet = {}, FrameRange loud = {});

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace orvane::speech
