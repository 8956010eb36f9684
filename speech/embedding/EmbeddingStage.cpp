/*
 * Joins the network and the scorer into one opinion: audio goes through CommandScorer::score, and
 * commandOpinion sums up the scores for the chosen command. The scorer is built on the embedding
 * object, which therefore has to be made first.
 */
#include "EmbeddingStage.h"

namespace orvane::speech {

namespace {

// The newline after each command keeps different lists apart: "ab", "c" and "a", "bc" would
// otherwise give the same text.
std::string commandList(const std::vector<std::string>& commands) {
    std::string list;
    for (const std::string& command : commands)
        list += command + '\n';
    return list;
}

} // namespace

std::string EmbeddingStageSettings::ToString() const {
    return embedding.ToString() + scoring.ToString();
}

EmbeddingStage::EmbeddingStage(const std::vector<std::string>& commands,
                               const EmbeddingStageSettings& settings)
    : settings_(settings), embedding_(std::make_unique<SpeechEmbedding>(settings.embedding)),
      // The references' cache is keyed by the commands they say.
      scorer_(
          std::make_unique<CommandScorer>(*embedding_, commands, commandList(commands), settings.scoring)) {}

CommandOpinion EmbeddingStage::of(std::span<const int16_t> audio, int chosen) {
    return commandOpinion(scorer_->score(audio), chosen);
}

} // namespace orvane::speech
