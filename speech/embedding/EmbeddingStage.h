#pragma once

#include "CommandScorer.h"
#include "EmbeddingConfig.h"
#include "SpeechEmbedding.h"
#include "UtteranceOpinion.h"

#include <memory>
#include <string>
#include <vector>

namespace orvane::speech {

// The embedding stage's settings: the network's and the scoring's.
struct EmbeddingStageSettings {
    EmbeddingConfig embedding;
    ScoringConfig scoring;

    std::string ToString() const;
};

// The speech embedding's opinion of each span the pipeline decodes (RecognitionPipeline::setOpinion):
// every command's score (CommandScorer), summed up as a CommandOpinion.
class EmbeddingStage : public UtteranceOpinion {
public:
    // Loads the models and makes (or reads from the cache) the commands' references. Throws SpeechError
    // when a model is missing or damaged or espeak-ng cannot say a command.
    EmbeddingStage(const std::vector<std::string>& commands, const EmbeddingStageSettings& settings = {});

    CommandOpinion of(std::span<const int16_t> audio, int chosen) override;
    std::string settingsText() const override { return settings_.ToString(); }

    const CommandScorer& scorer() const { return *scorer_; }

private:
    EmbeddingStageSettings settings_;
    std::unique_ptr<SpeechEmbedding> embedding_; // the scorer holds on to it
    std::unique_ptr<CommandScorer> scorer_;
};

} // namespace orvane::speech
