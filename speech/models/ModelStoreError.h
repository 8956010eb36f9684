#pragma once

#include "SpeechError.h"

namespace orvane::speech {

// A setting of the model store that cannot work, or a model that cannot be had: the text starts with what
// happened, in a few words, then names the model, the folder and the cause, and ends with what to do.
class ModelStoreError : public SpeechError {
public:
    using SpeechError::SpeechError;
};

// The fetch was cancelled (Cancellation::cancel): not a failure, nothing to report.
class FetchCancelled : public std::runtime_error {
public:
    FetchCancelled() : std::runtime_error("the model's download was cancelled") {}
};

} // namespace orvane::speech
