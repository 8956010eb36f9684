#pragma once

#include "EmbeddingSet.h"
#include "SpeechEmbedding.h"
#include "SpeechSynthesizer.h"
#include "UtteranceOpinion.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvane::speech {

// The user's cache folder for the commands' references: $XDG_CACHE_HOME/orvane/embedding, or
// ~/.cache/orvane/embedding; empty (no cache) when neither can be told.
std::string defaultReferenceCache();

// What the fillers' file must have been made by: these models.
std::string fillersVersion(const SpeechEmbedding& embedding);

// How commands are scored by the speech embedding.
struct ScoringConfig {
    // Each command's references: espeak-ng says it in every voice at every speed and pitch. Voices by their
    // file names in espeak-ng's data ("en" is British English), a variant after "+".
    std::vector<std::string> voices = {"en-us", "en", "en-us+f3", "en-gb-scotland", "en-029+f2", "en-us+m3"};
    std::vector<int> wordsPerMinute = {140, 185};
    std::vector<int> pitches = {35, 65};
    // Quiet around synthesized speech, as the endpointer keeps it around an utterance, at about the level of
    // a quiet room (sample units, RMS).
    double leadSeconds = 0.25;
    double tailSeconds = 0.1;
    double quietLevel = 20.0;
    // A command's distance: the mean over its nearest references; the fillers' likewise.
    int nearestReferences = 3;
    int nearestFillers = 3;
    std::string cacheFolder = defaultReferenceCache();

    std::vector<SynthesisVariant> variants() const;
    std::string ToString() const;
};

// Speech as the scorer takes it: `lead` and `tail` seconds of quiet added around it, and more quiet on
// both sides while it is shorter than one window of the network.
std::vector<int16_t> withQuietAround(std::span<const int16_t> speech, double leadSeconds, double tailSeconds,
                                     const ScoringConfig& config, const SpeechEmbedding& embedding);

// The speech embedding's opinion of an utterance: how much nearer it is to each command's references
// (espeak-ng saying the command in many voices) than to common English words (the fillers the build makes),
// by dynamic time warping with the cosine distance over standardized embeddings (each value less its mean,
// over its spread, on the fillers). A command's score is the mean distance to its nearest references less
// the mean distance to the nearest fillers: below 0, the utterance is more like the command than like other
// words.
class CommandScorer {
public:
    struct Score {
        int command = 0; // index into the commands
        double score = 0;
        double commandDistance = 0;
        double fillerDistance = 0;
    };

    // Makes the references, or reads them from the cache when a command file of the same content had them
    // made by the same models and settings (and writes them there otherwise). Throws SpeechError when the
    // fillers' file is missing or damaged, or espeak-ng cannot say a command.
    CommandScorer(SpeechEmbedding& embedding, const std::vector<std::string>& commands,
                  const std::string& commandFileContent, const ScoringConfig& config = {});

    // Every command's score for the utterance, the best (lowest) first.
    std::vector<Score> score(std::span<const int16_t> utterance);

    bool referencesFromCache() const { return fromCache_; }
    // Why the references were not cached, when they could not be; empty otherwise.
    const std::string& cacheProblem() const { return cacheProblem_; }
    const std::string& fillersPath() const { return fillersPath_; }

private:
    std::vector<LabelledEmbeddings> makeReferences(const std::vector<std::string>& commands);
    void standardize(FrameMatrix& embeddings) const;
    double meanOfNearest(const FrameMatrix& utterance, const std::vector<const FrameMatrix*>& candidates,
                         int nearest) const;

    SpeechEmbedding& embedding_;
    ScoringConfig config_;
    std::string fillersPath_;
    std::vector<float> mean_, spread_;
    std::vector<std::vector<const FrameMatrix*>> referencesByCommand_;
    std::vector<const FrameMatrix*> fillers_;
    std::vector<LabelledEmbeddings> references_, fillerSet_;
    bool fromCache_ = false;
    std::string cacheProblem_;
};

// The opinion that the scores (CommandScorer::score, best first) give of the command `chosen` (-1: none).
CommandOpinion commandOpinion(const std::vector<CommandScorer::Score>& scores, int chosen);

} // namespace orvane::speech
