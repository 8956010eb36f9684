#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

struct pa_simple;

namespace orvane::speech {

// Captures 16 kHz mono 16-bit audio from a PulseAudio source (PipeWire's PulseAudio service too) on a
// worker thread and hands it over in chunks of a few tens of milliseconds.
//
// The first connection is made in the constructor, which throws SpeechError when no sound server can be
// reached or the source does not exist. After that the capture never gives up: if the server goes away or
// the device is unplugged, it reports a gap and keeps reconnecting until audio flows again or it is
// destroyed. The callbacks run on the worker thread.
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

    static constexpr int kSampleRate = 16000;
    static constexpr int kChunkMs = 20;

    struct StreamCloser {
        void operator()(pa_simple* stream) const;
    };
    // A record stream connected but not read yet.
    using Stream = std::unique_ptr<pa_simple, StreamCloser>;

    // Connects a record stream to `source` (empty: the server's default source) without reading it, on any
    // thread; null, with the reason in `error`, if it cannot.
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
    pa_simple* connect() const { return open(source_, nullptr).release(); }
    void run(pa_simple* stream);
    bool waitBeforeRetry(int ms);

    std::string source_;
    AudioHandler onAudio_;
    GapHandler onGap_;
    StartHandler onStart_;
    std::atomic<bool> stop_{false};
    std::atomic<int> reconnections_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread worker_;
};

} // namespace orvane::speech
