#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace orvane::speech {

// A second opinion of an utterance, beside the command search's: how near it is to each command.
struct CommandOpinion {
    int best = -1;          // the command it finds nearest
    double bestScore = 0;   // that command's score: the lower, the nearer
    double chosenScore = 0; // the score of the command the search chose; NaN when it chose none
    double gapToNext = 0;   // the next command's score less the best's; 0 with one command
};

// What gives the pipeline that opinion of each span it decodes (the speech embedding's: EmbeddingStage.h).
// The pipeline only knows this interface, so that the program's engine, which does not ask for it, does not
// load what gives it.
class UtteranceOpinion {
public:
    virtual ~UtteranceOpinion() = default;
    // The opinion of the audio decoded (16-bit mono at kSampleRate), given the command the search chose.
    virtual CommandOpinion of(std::span<const int16_t> audio, int chosen) = 0;
    // Its settings in force, a "stage.name = value" a line.
    virtual std::string settingsText() const = 0;
};

} // namespace orvane::speech
