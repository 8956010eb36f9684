#pragma once

#include <functional>
#include <string>

namespace orvane::speech {

// The speech decoder library ends the process (exit status 1) on some errors, a damaged model file among
// them, right after reporting them to its log, which is silenced. While a guard lives, such an error met on
// the guard's thread is first passed to the handler, with the library's text, so that it can be told.
class DecoderFatalErrorGuard {
public:
    explicit DecoderFatalErrorGuard(std::function<void(const std::string& why)> handler);
    ~DecoderFatalErrorGuard();
    DecoderFatalErrorGuard(const DecoderFatalErrorGuard&) = delete;
    DecoderFatalErrorGuard& operator=(const DecoderFatalErrorGuard&) = delete;
};

} // namespace orvane::speech
