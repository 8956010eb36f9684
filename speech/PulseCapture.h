#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>

namespace orvane::speech {

class SoundServerConnection;

// Captures mono 16-bit audio at kSampleRate from a PulseAudio source (PipeWire's PulseAudio service too)
// on a worker thread and hands it over in chunks of a few tens of milliseconds.
//
// The first connection is made in the constructor, which throws SpeechError when no sound server answers
// within kConnectTimeout or the source does not exist. After that the capture never gives up: if the
// source goes away it reports a gap and connects again as soon as the server announces a source; if the
// server goes away it reports a gap and tries the server again every fraction of a second. The callbacks
// run on the worker thread.
//
// Nothing here waits on the server without a bound: the destructor returns at once whatever the server
// does (stopped, gone, or answering), and ends the worker after the callback it is in, if any.
//
// The optional start handler runs on the worker first, before any audio is read: slow set-up of what the
// audio feeds goes there, so that the constructor returns at once. Meanwhile the stream is connected and
// the audio waits in its buffer (minutes of it), so nothing said in that time is lost. If the handler
// returns false the capture ends there.
class PulseCapture {
public:
    using AudioHandler = std::function<void(std::span<const int16_t>)>;
    using GapHandler = std::function<void(const std::string& why)>;
    using StartHandler = std::function<bool()>;

    static constexpr int kChunkMs = 20;
    // A server on the same machine answers in milliseconds, and one that is starting up (socket activation)
    // within a second or two; one that has not answered after this is stopped or hung.
    static constexpr std::chrono::seconds kConnectTimeout{5};

    struct ConnectionCloser {
        void operator()(SoundServerConnection* connection) const;
    };
    // A record stream connected but not read yet.
    using Stream = std::unique_ptr<SoundServerConnection, ConnectionCloser>;

    // Connects a record stream to `source` (empty: the server's default source) without reading it, on any
    // thread, within kConnectTimeout; null, with the reason (naming the server or the source) in `error`,
    // if it cannot.
    static Stream open(const std::string& source, std::string* error);

    // `source` empty: the server's default source. `connected`: a stream open() made for this source, taken
    // over instead of connecting again.
    PulseCapture(const std::string& source, AudioHandler onAudio, GapHandler onGap, StartHandler onStart = {},
                 Stream connected = {});
    ~PulseCapture();
    PulseCapture(const PulseCapture&) = delete;
    PulseCapture& operator=(const PulseCapture&) = delete;

    // Times the connection was lost and made again, for tests and diagnostics.
    int reconnections() const { return reconnections_.load(); }

private:
    void run();

    Stream connection_;
    AudioHandler onAudio_;
    GapHandler onGap_;
    StartHandler onStart_;
    std::atomic<int> reconnections_{0};
    std::thread worker_;
};

} // namespace orvane::speech
