#pragma once

#include <espeak-ng/speak_lib.h>

#include <mutex>

namespace orvane::speech {

// espeak-ng has one engine per process, its voice and callback global: every use of it holds this one
// lock, and sets the voice it needs each time.
inline std::mutex& espeakLock() {
    static std::mutex lock;
    return lock;
}

// Starts the engine once (call with espeakLock() held): its output sample rate, or 0 or less when it
// cannot start (its data is missing).
inline int startEspeak() {
    static const int rate =
        espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
    return rate;
}

} // namespace orvane::speech
