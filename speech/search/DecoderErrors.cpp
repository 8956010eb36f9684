#include "DecoderErrors.h"

#include <sphinxbase/err.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

namespace orvane::speech {

namespace {

thread_local std::function<void(const std::string&)> fatalErrorHandler;

// Receives every message of the decoder library; only the fatal ones, on a thread with a guard, are passed
// on.
void decoderMessage(void*, err_lvl_t level, const char* format, ...) {
    if (level != ERR_FATAL || !fatalErrorHandler)
        return;
    std::array<char, 1024> text{};
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text.data(), text.size(), format, arguments);
    va_end(arguments);
    std::string why(text.data());
    while (!why.empty() && (why.back() == '\n' || why.back() == ' '))
        why.pop_back();
    fatalErrorHandler(why);
}

} // namespace

DecoderFatalErrorGuard::DecoderFatalErrorGuard(std::function<void(const std::string& why)> handler) {
    static const bool installed = [] {
        err_set_callback(decoderMessage, nullptr);
        return true;
    }();
    (void)installed;
    fatalErrorHandler = std::move(handler);
}

DecoderFatalErrorGuard::~DecoderFatalErrorGuard() {
    fatalErrorHandler = nullptr;
}

} // namespace orvane::speech
