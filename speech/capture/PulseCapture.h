#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvane::speech {

class SoundServerConnection;

// Captures mono 16-bit audio at kSampleRate from a PulseAudio source (PipeWire's PulseAudio service too)
// and hands it to the thread that asks for it, in chunks of a few tens of milliseconds.
//
// The constructor connects, and throws SpeechError when no sound server answers within kConnectTimeout or
// the source does not exist. After that the capture never gives up: if the source goes away, next()
// reports a gap and the capture connects again as soon as the server announces a source; if the server
// goes away, next() reports a gap and the capture tries the server again every fraction of a second.
// Meanwhile the audio waits in the stream's buffer (minutes of it) until next() is called.
//
// Nothing here waits on the server without a bound: stop() ends next() at once whatever the server does
// (stopped, gone, or answering), and so does the destructor's closing of the connection.
class PulseCapture {
public:
    enum class Event {
        Audio,   // `chunk` holds the next audio
        Gap,     // audio was lost (`why` says why): what comes after does not continue what came before
        Stopped, // stop() was called: nothing more comes
    };

    static constexpr int kChunkMs = 20;
    // A server on the same machine answers in milliseconds, and one that is starting up (socket activation)
    // within a second or two; one that has not answered after this is stopped or hung.
    static constexpr std::chrono::seconds kConnectTimeout{5};

    // `source` empty: the server's default source.
    explicit PulseCapture(const std::string& source);
    ~PulseCapture();
    PulseCapture(const PulseCapture&) = delete;
    PulseCapture& operator=(const PulseCapture&) = delete;

    // Waits for what the capture has to say next.
    Event next(std::vector<int16_t>& chunk, std::string& why);
    // From any thread: makes next() return Stopped, now or as soon as its caller's call returns, and from
    // then on.
    void stop();

private:
    std::unique_ptr<SoundServerConnection> connection_;
};

} // namespace orvane::speech
