/*
 * Records from a PulseAudio source on a worker thread and hands the audio on in chunks of fixed
 * length. The constructor takes over a connected stream or opens one, and run then reads until the
 * destructor asks it to stop. A failed read is reported as a gap, after which run reconnects,
 * waiting longer after each failed attempt.
 */
#include "PulseCapture.h"

#include "SpeechRecognizer.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <chrono>
#include <vector>

namespace orvane::speech {

void PulseCapture::StreamCloser::operator()(pa_simple* stream) const {
    pa_simple_free(stream);
}

PulseCapture::PulseCapture(const std::string& source, AudioHandler onAudio, GapHandler onGap,
                           StartHandler onStart, Stream connected)
    : source_(source), onAudio_(std::move(onAudio)), onGap_(std::move(onGap)), onStart_(std::move(onStart)) {
    if (!connected) {
        // Opening here, before the thread exists, lets a failed first connection reach the caller
        // as an exception.
        std::string error;
        connected = open(source_, &error);
        if (!connected)
            throw SpeechError(error);
    }
    // From here run owns the raw stream and frees it on each way out.
    pa_simple* stream = connected.release();
    worker_ = std::thread([this, stream] { run(stream); });
}

PulseCapture::~PulseCapture() {
    {
        // Setting the flag under the mutex keeps the worker from missing the wake-up between
        // testing it and going to sleep. A read or handler in progress still has to return before
        // the join does.
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

PulseCapture::Stream PulseCapture::open(const std::string& source, std::string* error) {
    pa_sample_spec sampleFormat{};
    sampleFormat.format = PA_SAMPLE_S16LE;
    sampleFormat.rate = kSampleRate;
    sampleFormat.channels = 1;
    // A small fragment: with the server's default the first second of speech would arrive late.
    pa_buffer_attr attr{};
    // The value -1 leaves a field to the server; only fragsize, in bytes at two per sample, is
    // chosen here.
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = kSampleRate * 2 * kChunkMs / 1000;
    int code = 0;
    pa_simple* stream =
        pa_simple_new(nullptr, "Orvane", PA_STREAM_RECORD, source.empty() ? nullptr : source.c_str(),
                      "Listening for commands", &sampleFormat, nullptr, &attr, &code);
    if (!stream && error) {
        *error = source.empty()
                     ? "Cannot listen to the default sound input: " + std::string(pa_strerror(code))
                     : "Cannot listen to the sound input \"" + source + "\": " + pa_strerror(code);
    }
    return Stream(stream);
}

// Returns false as soon as a stop is requested, true once the full time has passed.
bool PulseCapture::waitBeforeRetry(int ms) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
}

void PulseCapture::run(pa_simple* stream) {
    std::vector<int16_t> chunk(kSampleRate * kChunkMs / 1000);
    int retryMs = 100;
    // Runs on the worker before the first read; when it returns false, nothing is read and the
    // thread ends.
    const bool started = !onStart_ || onStart_();
    while (started && !stop_) {
        if (!stream) {
            stream = connect();
            if (!stream) {
                if (!waitBeforeRetry(retryMs))
                    break;
                // Successive failures wait 100, 200, 400, 800, 1600 and then 2000 ms.
                retryMs = std::min(retryMs * 2, 2000);
                continue;
            }
            ++reconnections_;
            retryMs = 100;
        }
        int code = 0;
        if (pa_simple_read(stream, chunk.data(), chunk.size() * sizeof(int16_t), &code) < 0) {
            pa_simple_free(stream);
            // A null stream sends the next pass to reconnect, and keeps the final cleanup from
            // freeing this one twice.
            stream = nullptr;
            if (onGap_)
                onGap_(pa_strerror(code));
            continue;
        }
        if (onAudio_)
            onAudio_(chunk);
    }
    if (stream)
        pa_simple_free(stream);
}

} // namespace orvane::speech
