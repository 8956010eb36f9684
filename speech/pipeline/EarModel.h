#pragma once

#include "CommandGrammar.h"
#include "ModelStore.h"
#include "PinnedModels.h"
#include "WhisperModelFiles.h"

#include <string>

namespace orvane::speech {

// The speech model the neural ear listens with: the one the command file's [Model] section names, or the
// program's default.
inline std::string earModelName(const CommandGrammar& grammar) {
    return grammar.modelName.isEmpty() ? std::string(kDefaultModel) : grammar.modelName.toStdString();
}

// The ear's files of a model the store found and checked.
inline WhisperModelFiles earModelFiles(const LocatedModel& model) {
    return {model.config, model.vocabulary, model.weights};
}

} // namespace orvane::speech
