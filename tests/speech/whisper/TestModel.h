#pragma once

#include "Cancellation.h"
#include "EarModel.h"

#include <string>

namespace orvane::speech::testing {

// The Whisper model the speech tests hear with: the program's default, from its model store, as the
// program gets it (tools/build.sh fetched it).
inline WhisperModelFiles whisperTestModel() {
    Cancellation never;
    return earModelFiles(getModelForProgram(
        std::string(kDefaultModel), [](const std::string&) {}, never));
}

} // namespace orvane::speech::testing
