#pragma once

#include "Cancellation.h"
#include "ModelStore.h"
#include "PinnedModels.h"
#include "WhisperModelFiles.h"

#include <string>

namespace orvane::speech::testing {

// The Whisper model the speech tests hear with: the program's default, from its model store, as the
// program gets it (tools/build.sh fetched it).
inline WhisperModelFiles whisperTestModel() {
    Cancellation never;
    const LocatedModel model = getModelForProgram(
        std::string(kDefaultModel), [](const std::string&) {}, never);
    return {model.config, model.vocabulary, model.weights};
}

} // namespace orvane::speech::testing
