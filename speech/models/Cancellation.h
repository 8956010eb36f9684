#pragma once

#include <atomic>
#include <functional>
#include <mutex>

namespace orvane::speech {

// Stops a fetch from another thread at once: the download waiting on the network is woken, hashing stops at
// its next block, waiting for another process's download stops.
class Cancellation {
public:
    // From any thread.
    void cancel() {
        cancelled_.store(true);
        const std::lock_guard lock(mutex_);
        if (wake_)
            wake_();
    }
    bool cancelled() const { return cancelled_.load(); }
    // Before the next fetch, on the fetching thread.
    void reset() { cancelled_.store(false); }

    // While a download waits on the network: how to wake it (the downloader's, cleared when it ends).
    void setWake(std::function<void()> wake) {
        const std::lock_guard lock(mutex_);
        wake_ = std::move(wake);
    }

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::function<void()> wake_;
};

} // namespace orvane::speech
