#include "MicrophoneRecognizer.h"

#include "AudioFormat.h"
#include "RecognitionWorker.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <exception>
#include <future>
#include <utility>

namespace orvane::speech {

namespace {

// Qt hands a queued call between the threads with a lock and atomics of its own, which ThreadSanitizer sees
// only in a Qt built with it: the caller's thread builds the call and posts it, the worker's thread runs it,
// and whichever thread lets go of it last destroys it. Under ThreadSanitizer (tests/speech/run_tsan.sh)
// each call handed to the worker marks these hand-overs itself, on its own address.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
void released(void* address) {
    __tsan_release(address);
}
void acquired(void* address) {
    __tsan_acquire(address);
}
#else
void released(void*) {}
void acquired(void*) {}
#endif

template <typename Call> class HandedOver {
public:
    explicit HandedOver(Call call) : call_(std::move(call)) { released(this); }
    HandedOver(HandedOver&& other) : call_(std::move(other.call_)) { released(this); }
    HandedOver(const HandedOver&) = delete;
    HandedOver& operator=(const HandedOver&) = delete;
    HandedOver& operator=(HandedOver&&) = delete;
    ~HandedOver() { acquired(this); }

    void operator()() {
        acquired(this);
        call_();
        released(this);
    }

private:
    Call call_;
};

// The recognizer control on the window's thread. Its calls hand the work to the worker on the worker's
// thread and wait for it, so that their errors are thrown here; the worker's phrases come back queued, and
// are raised as the phrase event.
class MicrophoneRecognizer final : public SpeechRecognizer {
public:
    MicrophoneRecognizer(const QString& commandFileToPrefetch, QObject* parent)
        : SpeechRecognizer(parent), worker_(new RecognitionWorker(QCoreApplication::applicationDirPath())) {
        worker_->moveToThread(&thread_);
        QObject::connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
        QObject::connect(worker_, &RecognitionWorker::phraseDecided, this, &MicrophoneRecognizer::report);
        QObject::connect(worker_, &RecognitionWorker::failed, this, &SpeechRecognizer::startupFailed);
        QObject::connect(worker_, &RecognitionWorker::listening, this, &SpeechRecognizer::listening);
        QObject::connect(worker_, &RecognitionWorker::modelStatus, this, &SpeechRecognizer::modelStatus);
        QObject::connect(worker_, &RecognitionWorker::modelUnavailable, this,
                         &SpeechRecognizer::modelUnavailable);
        // Queued before the thread starts, so that the thread's start hands it over.
        post([worker = worker_, commandFileToPrefetch] { worker->start(commandFileToPrefetch); });
        thread_.start();
    }

    ~MicrophoneRecognizer() override {
        stopListening();
        thread_.quit();
        thread_.wait();
    }

    void reset() override {
        stopListening();
        onWorker([](RecognitionWorker& worker) { worker.reset(); });
    }

    void loadGrammar(const QString& commandFilePath) override {
        const bool wasListening = stopListening();
        onWorker([&](RecognitionWorker& worker) { worker.loadGrammar(commandFilePath); });
        if (wasListening)
            activate();
    }

    void activate() override {
        stopListening();
        onWorker([](RecognitionWorker& worker) { worker.connectSound(); });
        listening_ = true;
        // The worker loads the model (the slow part of start-up) once this thread is back in its event loop:
        // where the processor is busy, the window comes up first. The audio waits in the stream's buffer.
        if (!listenPending_) {
            listenPending_ = true;
            QMetaObject::invokeMethod(this, &MicrophoneRecognizer::startListening, Qt::QueuedConnection);
        }
    }

    void setRejectionThreshold(int percent) override {
        worker_->setSetting(std::clamp(percent, 0, kStrictestSetting));
    }

private:
    // Runs `work` on the worker's thread and waits for it; what it throws is thrown here.
    template <typename Work> void onWorker(Work work) {
        std::packaged_task<void()> task([&] { work(*worker_); });
        std::future<void> done = task.get_future();
        post([task = std::move(task)]() mutable { task(); });
        done.get();
    }

    // Queues `call` to the worker's thread.
    template <typename Call> void post(Call call) {
        QMetaObject::invokeMethod(worker_, HandedOver<Call>(std::move(call)));
    }

    void startListening() {
        listenPending_ = false;
        if (listening_)
            post([worker = worker_] { worker->listen(); });
    }

    // The worker's next task runs once listening has ended.
    bool stopListening() {
        if (!listening_)
            return false;
        worker_->abort();
        listening_ = false;
        return true;
    }

    void report(const RecognizedPhrase& phrase) {
        PhraseReport report;
        report.flags = PhraseReport::kRecognized;
        report.beginMs = phrase.beginSample * 1000 / kSampleRate;
        report.endMs = phrase.endSample * 1000 / kSampleRate;
        report.phrase = phrase.text;
        report.parsed = phrase.words;
        report.confidence = phrase.confidence;
        reportPhrase(report);
    }

    QThread thread_;
    RecognitionWorker* worker_;  // lives on thread_, and goes with it
    bool listening_ = false;     // after activate(), until the next call
    bool listenPending_ = false; // startListening() is queued
};

} // namespace

std::unique_ptr<SpeechRecognizer> createMicrophoneRecognizer(QObject* parent,
                                                             const QString& commandFileToPrefetch) {
    return std::make_unique<MicrophoneRecognizer>(commandFileToPrefetch, parent);
}

} // namespace orvane::speech
