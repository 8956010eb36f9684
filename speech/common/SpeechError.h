#pragma once

#include <stdexcept>

namespace orvane::speech {

// A start-up or listening failure of the recognizer; the text names the cause (file, word, server).
class SpeechError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace orvane::speech
