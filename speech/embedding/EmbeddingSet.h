#pragma once

#include "FrameMatrix.h"

#include <string>
#include <vector>

namespace orvane::speech {

// One utterance's embeddings and what was said.
struct LabelledEmbeddings {
    std::string label;
    FrameMatrix embeddings;
};

// A file of labelled embeddings: the fillers the build makes and ships, and the cache of a command file's
// references. Its `version` says what made it (the models, the settings), so that a file made otherwise is
// not taken for it.
void writeEmbeddingSet(const std::string& path, const std::string& version,
                       const std::vector<LabelledEmbeddings>& set);
// Throws SpeechError naming the file when it is missing, damaged, or of another version.
std::vector<LabelledEmbeddings> readEmbeddingSet(const std::string& path, const std::string& version);

} // namespace orvane::speech
