#include "MicrophoneRecognizer.h"

#include "AudioFormat.h"
#include "PulseCapture.h"
#include "RecognitionPipeline.h"
#include "RecognizerSetup.h"
#include "SpeechLibraries.h"
#include "UtteranceDecoder.h"

#include <QDebug>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <sys/resource.h>
#include <unistd.h>

namespace orvane::speech {

namespace {

constexpr int kLoadingNice = 10;

class MicrophoneRecognizer final : public SpeechRecognizer {
public:
    MicrophoneRecognizer(SpeechModel model, QObject* parent)
        : SpeechRecognizer(parent), model_(std::move(model)) {}
    ~MicrophoneRecognizer() override {
        stop();
        takePrefetched();
    }

    // Reads the command file, looks up its words and connects to its sound input on another thread, so
    // that loadGrammar and activate find that work done. A command file that failed is read again by
    // loadGrammar, which so throws as it always does; a connection that failed is reported by activate as
    // it failed, not tried again (a server that does not answer would make start-up wait twice).
    void prefetch(const QString& commandFilePath) {
        takePrefetched();
        prefetcher_ = std::thread([this, commandFilePath, model = model_] {
            try {
                prefetched_.setup = prepareRecognizer(commandFilePath, model);
                prefetched_.path = commandFilePath;
                prefetched_.stream = PulseCapture::open(prefetched_.setup->grammar.audioSource.toStdString(),
                                                        &prefetched_.connectionError);
            } catch (const std::exception&) {
                // loadGrammar meets the error again and reports it
            }
        });
    }

    void reset() override {
        stop();
        setup_.reset();
        stream_.reset();
    }

    void loadGrammar(const QString& commandFilePath) override {
        Prefetched prefetched = takePrefetched();
        RecognizerSetup setup = prefetched.setup && prefetched.path == commandFilePath
                                    ? std::move(*prefetched.setup)
                                    : prepareRecognizer(commandFilePath, model_);
        const bool samePath = prefetched.path == commandFilePath;
        stream_ = samePath ? std::move(prefetched.stream) : PulseCapture::Stream();
        connectionError_ = samePath ? prefetched.connectionError : std::string();
        const bool wasListening = capture_ != nullptr;
        stop();
        setup_ = std::move(setup);
        if (wasListening)
            activate();
    }

    void activate() override {
        if (!setup_)
            throw SpeechError("The recognizer has no command file to listen for");
        PulseCapture::Stream connected = std::move(stream_);
        const std::string connectionError = std::exchange(connectionError_, {});
        stop();
        // The model's files first: a missing model is the error reported, whatever the sound server says.
        UtteranceDecoder::checkModel(setup_->model);
        if (!connected && !connectionError.empty())
            throw SpeechError(connectionError);
        // Loading the model takes longer than everything else at start-up together, so the capture thread
        // does it while the window comes up; the audio meanwhile waits in the stream's buffer. The setup
        // stays put while the thread runs: it only changes after stop().
        capture_ = std::make_unique<PulseCapture>(
            setup_->grammar.audioSource.toStdString(),
            [this](std::span<const int16_t> audio) {
                pipeline_->process(audio, [this](const RecognizedPhrase& p) { report(p); });
            },
            [this](const std::string& why) {
                qWarning("Orvane: the sound input went away (%s); reconnecting", why.c_str());
                pipeline_->interrupt();
            },
            [this] { return loadPipeline(); }, std::move(connected));
    }

    void setRejectionThreshold(int percent) override {
        const std::lock_guard lock(pipelineMutex_);
        setting_ = std::clamp(percent, 0, 100);
        if (pipeline_)
            pipeline_->verifier().setSetting(setting_);
    }

private:
    // On the capture thread, before any audio is read. The model loads in a thread of its own at a low
    // priority: where the processor is busy, the window coming up goes first (where it is not, nothing
    // changes). The capture thread keeps its priority for the decoding that follows.
    bool loadPipeline() {
        std::unique_ptr<RecognitionPipeline> pipeline;
        QString failure;
        std::thread loader([&] {
            setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kLoadingNice);
            const DecoderFatalErrorGuard guard([this](const std::string& why) { failFatally(why); });
            try {
                pipeline = std::make_unique<RecognitionPipeline>(*setup_, setting_.load());
            } catch (const std::exception& error) {
                failure = QString::fromUtf8(error.what());
            }
        });
        loader.join();
        if (!pipeline) {
            reportStartupFailure(failure);
            return false;
        }
        const std::lock_guard lock(pipelineMutex_);
        pipeline->verifier().setSetting(setting_); // it may have changed during the load
        pipeline_ = std::move(pipeline);
        return true;
    }

    // The decoder library met an error it ends the process for, as soon as this returns. The window is told
    // first, to report it and end the program itself; meanwhile, or until the recognizer goes, this waits.
    void failFatally(const std::string& why) {
        reportStartupFailure(QString::fromStdString(
            "The speech model cannot be loaded: " + setup_->model.acousticModel + " (" + why + ")"));
        std::unique_lock lock(stopMutex_);
        stopWake_.wait(lock, [this] { return stopping_; });
    }

    void stop() {
        {
            const std::lock_guard lock(stopMutex_);
            stopping_ = true;
        }
        stopWake_.notify_all();
        capture_.reset(); // joins the worker (after a load in progress) before the pipeline it feeds goes
        {
            const std::lock_guard lock(stopMutex_);
            stopping_ = false;
        }
        const std::lock_guard lock(pipelineMutex_);
        pipeline_.reset();
    }

    void report(const RecognizedPhrase& p) {
        PhraseReport report;
        report.flags = PhraseReport::kRecognized;
        report.beginMs = p.beginSample * 1000 / kSampleRate;
        report.endMs = p.endSample * 1000 / kSampleRate;
        report.phrase = p.text;
        report.parsed = QString::fromStdString(p.words);
        report.confidence = p.confidence;
        reportPhrase(report);
    }

    struct Prefetched {
        QString path;
        std::optional<RecognizerSetup> setup;
        PulseCapture::Stream stream;
        std::string connectionError;
    };
    // Waits for the prefetch, if any, and hands its results over.
    Prefetched takePrefetched() {
        if (prefetcher_.joinable())
            prefetcher_.join();
        return std::exchange(prefetched_, {});
    }

    SpeechModel model_;
    std::thread prefetcher_;
    Prefetched prefetched_;       // written by the prefetcher until it is joined
    PulseCapture::Stream stream_; // connected in advance to the loaded command file's source
    std::string connectionError_; // or why that failed
    std::optional<RecognizerSetup> setup_;
    // Guards pipeline_ between the capture thread, which sets it once loaded, and setRejectionThreshold.
    std::mutex pipelineMutex_;
    std::atomic<int> setting_{UtteranceVerifier::kOperatingPoint};
    std::unique_ptr<RecognitionPipeline> pipeline_;
    std::unique_ptr<PulseCapture> capture_;
    std::mutex stopMutex_;
    std::condition_variable stopWake_;
    bool stopping_ = false;
};

} // namespace

std::unique_ptr<SpeechRecognizer> createMicrophoneRecognizer(QObject* parent, const SpeechModel& model,
                                                             const QString& commandFileToPrefetch) {
    auto recognizer = std::make_unique<MicrophoneRecognizer>(model, parent);
    if (!commandFileToPrefetch.isEmpty())
        recognizer->prefetch(commandFileToPrefetch);
    return recognizer;
}

} // namespace orvane::speech
