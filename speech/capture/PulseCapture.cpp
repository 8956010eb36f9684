#include "PulseCapture.h"

#include "AudioFormat.h"
#include "SpeechError.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <sys/time.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace orvane::speech {

namespace {

using Clock = std::chrono::steady_clock;

// A server that is gone is tried again soon, and then a little less often; connecting to a socket that is
// not there costs next to nothing, and a command said just after the server is back must not be lost.
constexpr std::chrono::milliseconds kFirstRetry{100};
constexpr std::chrono::milliseconds kLongestRetry{500};

bool isOver(pa_context_state_t state) {
    return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

bool isOver(pa_stream_state_t state) {
    return state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
}

// The main loop's timers take a wall-clock time.
timeval wallClockAfter(std::chrono::microseconds delay) {
    timeval now{};
    gettimeofday(&now, nullptr);
    const auto total = std::chrono::seconds(now.tv_sec) + std::chrono::microseconds(now.tv_usec) + delay;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(total);
    return {static_cast<time_t>(seconds.count()), static_cast<suseconds_t>((total - seconds).count())};
}

std::string describeInput(const std::string& source) {
    return source.empty() ? "the default sound input" : "the sound input \"" + source + "\"";
}

// A one-shot timer of the main loop that records that it went off and wakes the waiting thread.
class LoopTimer {
public:
    explicit LoopTimer(pa_threaded_mainloop* loop) : loop_(loop) {}
    ~LoopTimer() { cancel(); }
    LoopTimer(const LoopTimer&) = delete;
    LoopTimer& operator=(const LoopTimer&) = delete;

    void start(std::chrono::microseconds delay) {
        cancel();
        fired_ = false;
        const timeval when = wallClockAfter(delay);
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        event_ = api->time_new(api, &when, &LoopTimer::fire, this);
    }
    void cancel() {
        if (!event_)
            return;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        api->time_free(event_);
        event_ = nullptr;
    }
    bool fired() const { return fired_; }

private:
    static void fire(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
        auto* timer = static_cast<LoopTimer*>(self);
        timer->fired_ = true;
        pa_threaded_mainloop_signal(timer->loop_, 0);
    }

    pa_threaded_mainloop* loop_;
    pa_time_event* event_ = nullptr;
    bool fired_ = false;
};

} // namespace

// A threaded main loop with a context and a record stream on it. The members are only touched with the
// loop's lock held, from whichever thread; the library's callbacks, on the loop's thread, only record what
// happened and wake the thread that waits. No call here waits on the server: the library's calls queue
// their requests and return, and every wait is for the loop's signal, which stop() also gives.
class SoundServerConnection {
public:
    using Event = PulseCapture::Event;

    explicit SoundServerConnection(std::string source)
        : source_(std::move(source)), loop_(pa_threaded_mainloop_new()), retryTimer_(loop_),
          deadlineTimer_(loop_) {
        if (!loop_)
            throw SpeechError("Cannot listen to " + describeInput(source_) + ": the sound library failed");
        if (pa_threaded_mainloop_start(loop_) < 0) {
            pa_threaded_mainloop_free(loop_);
            throw SpeechError("Cannot listen to " + describeInput(source_) +
                              ": the sound library cannot start its thread");
        }
    }

    ~SoundServerConnection() {
        {
            const Lock lock(loop_);
            dropStream();
            dropContext();
            retryTimer_.cancel();
            deadlineTimer_.cancel();
        }
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    SoundServerConnection(const SoundServerConnection&) = delete;
    SoundServerConnection& operator=(const SoundServerConnection&) = delete;

    // Connects the context and the record stream, or says in `error` why not by the deadline.
    bool connect(Clock::time_point deadline, std::string* error) {
        const Lock lock(loop_);
        deadlineTimer_.start(std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()));
        startContext();
        waitUntil([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; });
        if (const std::optional<std::string> why = failure(pa_context_get_state(context_))) {
            *error = *why;
            return false;
        }
        startStream();
        waitUntil([this] { return pa_stream_get_state(stream_) == PA_STREAM_READY; });
        if (const std::optional<std::string> why = failure(pa_stream_get_state(stream_))) {
            *error = *why;
            return false;
        }
        deadlineTimer_.cancel();
        listening_ = true;
        return true;
    }

    // Waits for what the capture must act on; on Audio, `chunk` holds it, and on Gap, `why` says why.
    Event next(std::vector<int16_t>& chunk, std::string& why) {
        const Lock lock(loop_);
        while (!stopping_) {
            const Step step = advance(chunk, why);
            if (step.event)
                return *step.event;
            if (!step.acted)
                pa_threaded_mainloop_wait(loop_);
        }
        return Event::Stopped;
    }

    // Makes next() return Stopped, at once or after the callback its caller is in.
    void stop() {
        const Lock lock(loop_);
        stopping_ = true;
        pa_threaded_mainloop_signal(loop_, 0);
    }

private:
    class Lock {
    public:
        explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    struct Step {
        std::optional<Event> event;
        bool acted = false; // state may have changed without a signal: look again before waiting
    };

    template <typename Done> void waitUntil(Done done) {
        while (!done() && !deadlineTimer_.fired() && !stopping_ && !isOver(pa_context_get_state(context_)) &&
               !(stream_ && isOver(pa_stream_get_state(stream_))))
            pa_threaded_mainloop_wait(loop_);
    }

    // Why the first connection failed, or nothing if it goes on.
    template <typename State> std::optional<std::string> failure(State state) const {
        const std::string input = describeInput(source_);
        if (isOver(pa_context_get_state(context_)))
            return "Cannot listen to " + input + ": the sound server " + serverName() +
                   " cannot be reached (" + pa_strerror(pa_context_errno(context_)) + ")";
        if (isOver(state))
            return "Cannot listen to " + input + ": " + pa_strerror(pa_context_errno(context_));
        if (deadlineTimer_.fired())
            return "Cannot listen to " + input + ": the sound server " + serverName() +
                   " did not answer within " + std::to_string(PulseCapture::kConnectTimeout.count()) + " s";
        return std::nullopt;
    }

    std::string serverName() const {
        // The library knows the address only while it is trying it.
        const char* server =
            isOver(pa_context_get_state(context_)) ? nullptr : pa_context_get_server(context_);
        if (!server)
            server = std::getenv("PULSE_SERVER");
        if (!server)
            return "(the default one)";
        std::string quoted = "\"";
        quoted.append(server).append("\"");
        return quoted;
    }

    Step advance(std::vector<int16_t>& chunk, std::string& why) {
        if (!context_)
            return retryServer();
        const pa_context_state_t contextState = pa_context_get_state(context_);
        if (isOver(contextState)) {
            why = pa_strerror(pa_context_errno(context_));
            const bool gap = dropStream();
            dropContext();
            retryTimer_.start(retryDelay_);
            retryDelay_ = std::min(retryDelay_ * 2, std::chrono::microseconds(kLongestRetry));
            return gap ? Step{Event::Gap} : Step{{}, true};
        }
        if (contextState != PA_CONTEXT_READY)
            return {};
        retryDelay_ = kFirstRetry;
        if (!stream_)
            return retrySource();
        const pa_stream_state_t streamState = pa_stream_get_state(stream_);
        if (isOver(streamState)) {
            why = pa_strerror(pa_context_errno(context_));
            return dropStream() ? Step{Event::Gap} : Step{{}, true};
        }
        if (streamState != PA_STREAM_READY)
            return {};
        if (!listening_) {
            listening_ = true; // connected again
            return {{}, true};
        }
        return read(chunk);
    }

    Step retryServer() {
        if (!retryTimer_.fired())
            return {};
        startContext();
        return {{}, true};
    }

    // After the source went away the server says when a source comes (or the default one changes): that
    // is the moment to try, not a timer's.
    Step retrySource() {
        if (!sourceChanged_)
            return {};
        startStream();
        return {{}, true};
    }

    Step read(std::vector<int16_t>& chunk) {
        const size_t readable = pa_stream_readable_size(stream_);
        if (readable == 0 || readable == static_cast<size_t>(-1))
            return {};
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0)
            return {};
        const bool hole = data == nullptr; // audio the server lost: nothing to hand over
        if (!hole) {
            const auto* samples = static_cast<const int16_t*>(data);
            chunk.assign(samples, samples + bytes / sizeof(int16_t));
        }
        pa_stream_drop(stream_);
        return hole ? Step{{}, true} : Step{Event::Audio};
    }

    void startContext() {
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Orvane");
        if (!context_)
            throw SpeechError("Cannot listen to " + describeInput(source_) + ": the sound library failed");
        pa_context_set_state_callback(context_, &SoundServerConnection::wake<pa_context>, this);
        pa_context_set_subscribe_callback(context_, &SoundServerConnection::sourceEvent, this);
        // Fails at once (state FAILED) when no server is there; the state is looked at next anyway.
        pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
        sourceChanged_ = true; // the first stream on a new connection is tried without waiting for news
    }

    void startStream() {
        sourceChanged_ = false;
        if (!subscribed_) {
            // Sources coming and going, and the server's default source changing.
            pa_operation* operation =
                pa_context_subscribe(context_,
                                     static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE |
                                                                         PA_SUBSCRIPTION_MASK_SERVER),
                                     nullptr, nullptr);
            if (operation)
                pa_operation_unref(operation);
            subscribed_ = true;
        }
        pa_sample_spec format{};
        format.format = PA_SAMPLE_S16LE;
        format.rate = kSampleRate;
        format.channels = 1;
        stream_ = pa_stream_new(context_, "Listening for commands", &format, nullptr);
        if (!stream_)
            throw SpeechError("Cannot listen to " + describeInput(source_) + ": the sound library failed");
        pa_stream_set_state_callback(stream_, &SoundServerConnection::wake<pa_stream>, this);
        pa_stream_set_read_callback(stream_, &SoundServerConnection::dataArrived, this);
        // A small fragment: with the server's default the first second of speech would arrive late.
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(-1);
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = kSampleRate * 2 * PulseCapture::kChunkMs / 1000;
        pa_stream_connect_record(stream_, source_.empty() ? nullptr : source_.c_str(), &attr,
                                 PA_STREAM_ADJUST_LATENCY);
    }

    // Returns whether audio had been flowing through the stream: its loss is a gap in what is heard.
    bool dropStream() {
        if (!stream_)
            return false;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        if (!isOver(pa_stream_get_state(stream_)))
            pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
        return std::exchange(listening_, false);
    }

    void dropContext() {
        if (!context_)
            return;
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        if (!isOver(pa_context_get_state(context_)))
            pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
        subscribed_ = false;
    }

    template <typename Object> static void wake(Object*, void* self) {
        pa_threaded_mainloop_signal(static_cast<SoundServerConnection*>(self)->loop_, 0);
    }

    static void dataArrived(pa_stream*, size_t, void* self) {
        pa_threaded_mainloop_signal(static_cast<SoundServerConnection*>(self)->loop_, 0);
    }

    static void sourceEvent(pa_context*, pa_subscription_event_type_t type, uint32_t, void* self) {
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const bool sourceAdded = facility == PA_SUBSCRIPTION_EVENT_SOURCE &&
                                 (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_NEW;
        if (!sourceAdded && facility != PA_SUBSCRIPTION_EVENT_SERVER)
            return;
        auto* connection = static_cast<SoundServerConnection*>(self);
        connection->sourceChanged_ = true;
        pa_threaded_mainloop_signal(connection->loop_, 0);
    }

    const std::string source_;
    pa_threaded_mainloop* loop_;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    LoopTimer retryTimer_;
    LoopTimer deadlineTimer_;
    std::chrono::microseconds retryDelay_{kFirstRetry};
    bool subscribed_ = false;
    bool sourceChanged_ = false;
    bool listening_ = false; // audio flows: the stream has been ready
    bool stopping_ = false;
};

PulseCapture::PulseCapture(const std::string& source)
    : connection_(std::make_unique<SoundServerConnection>(source)) {
    std::string error;
    if (!connection_->connect(Clock::now() + kConnectTimeout, &error))
        throw SpeechError(error);
}

PulseCapture::~PulseCapture() = default;

PulseCapture::Event PulseCapture::next(std::vector<int16_t>& chunk, std::string& why) {
    return connection_->next(chunk, why);
}

void PulseCapture::stop() {
    connection_->stop();
}

} // namespace orvane::speech
