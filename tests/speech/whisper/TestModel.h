#pragma once

#include "WhisperModelFiles.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace orvane::speech::testing {

// The Whisper model the speech tests hear with: the program's own, from its model store.
inline WhisperModelFiles whisperTestModel() {
    const char* folder = std::getenv("ORVANE_TEST_WHISPER_MODEL");
    if (!folder || !*folder)
        throw std::runtime_error("ORVANE_TEST_WHISPER_MODEL names no model folder");
    return WhisperModelFiles::inFolder(folder);
}

} // namespace orvane::speech::testing
