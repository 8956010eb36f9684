// The speech engine module (RecognitionEngine.h): the one file of its own; the rest of it is the
// recognizer's parts, linked in.
#include "Cancellation.h"
#include "DecoderErrors.h"
#include "EarModel.h"
#include "ModelStore.h"
#include "ModelStoreError.h"
#include "PulseCapture.h"
#include "RecognitionEngine.h"
#include "RecognitionPipeline.h"
#include "RecognizerConfig.h"
#include "RecognizerSetup.h"
#include "SpeechError.h"
#include "UtteranceDecoder.h"

#include <QDebug>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace orvane::speech {

namespace {

class SpeechEngine final : public RecognitionEngine {
public:
    explicit SpeechEngine(SpeechModel model) : model_(std::move(model)) {}

    void prefetch(const QString& commandFilePath) override {
        prefetched_ = {};
        try {
            prefetched_.setup = prepareRecognizer(commandFilePath, model_);
            prefetched_.path = commandFilePath;
            prefetched_.capture = connectTo(prefetched_.setup->grammar, &prefetched_.connectionError);
        } catch (const std::exception&) {
            // loadGrammar meets the error again and reports it
        }
    }

    void reset() override {
        setup_.reset();
        capture_.reset();
        connectionError_.clear();
        pipeline_.reset();
    }

    // A command file that failed in advance is read again, and so throws as it always does; a connection
    // that failed is reported by connect() as it failed, not tried again (a server that does not answer
    // would make start-up wait twice).
    void loadGrammar(const QString& commandFilePath) override {
        Prefetched prefetched = std::exchange(prefetched_, {});
        const bool samePath = prefetched.path == commandFilePath;
        RecognizerSetup setup = prefetched.setup && samePath ? std::move(*prefetched.setup)
                                                             : prepareRecognizer(commandFilePath, model_);
        capture_ = samePath ? std::move(prefetched.capture) : nullptr;
        connectionError_ = samePath ? prefetched.connectionError : std::string();
        pipeline_.reset();
        setup_ = std::move(setup);
    }

    void connect() override {
        if (!setup_)
            throw SpeechError("The recognizer has no command file to listen for");
        std::unique_ptr<PulseCapture> connected = std::move(capture_);
        const std::string connectionError = std::exchange(connectionError_, {});
        pipeline_.reset();
        // The model's files first: a missing model is the error reported, whatever the sound server says.
        UtteranceDecoder::checkModel(setup_->model);
        if (!connected && !connectionError.empty())
            throw SpeechError(connectionError);
        capture_ = connected ? std::move(connected)
                             : std::make_unique<PulseCapture>(setup_->grammar.audioSource.toStdString());
        cancelFetch_.reset();
    }

    // The neural ear's model: the one the command file names, or the default.
    ModelOutcome getModel(const std::function<void(const std::string& status)>& status) override {
        located_.reset();
        if (config_.backend != RecognizerBackend::Whisper)
            return {};
        const std::string name = earModelName(setup_->grammar);
        try {
            located_ = getModelForProgram(name, status, cancelFetch_);
            return {};
        } catch (const FetchCancelled&) {
            return {ModelOutcome::State::Cancelled, {}};
        } catch (const ModelStoreError& error) {
            return {ModelOutcome::State::Unavailable, error.what()};
        } catch (const std::exception& error) {
            return {ModelOutcome::State::Unavailable,
                    "The speech model " + name + " cannot be had: " + error.what()};
        }
    }

    std::string load(int setting, const std::function<void(const std::string& why)>& onFatal) override {
        // The library ends the process as soon as the handler returns: it waits until the engine stops.
        const DecoderFatalErrorGuard guard([&](const std::string& why) {
            onFatal("The speech model cannot be loaded: " + setup_->model.acousticModel + " (" + why + ")");
            capture_->waitForStop();
        });
        try {
            pipeline_ = std::make_unique<RecognitionPipeline>(*setup_, setting);
            if (located_)
                pipeline_->setEar(std::make_unique<WhisperEar>(earModelFiles(*located_),
                                                               pipeline_->commandTexts(), config_.whisper),
                                  config_.whisperDecision);
            return {};
        } catch (const std::exception& error) {
            return error.what();
        }
    }

    std::optional<std::vector<RecognizedPhrase>> listen() override {
        for (;;) {
            switch (capture_->next(chunk_, why_)) {
            case PulseCapture::Event::Audio:
                return pipeline_->process(chunk_);
            case PulseCapture::Event::Gap:
                qWarning("Orvane: the sound input went away (%s); reconnecting", why_.c_str());
                pipeline_->interrupt();
                break;
            case PulseCapture::Event::Stopped:
                return std::nullopt;
            }
        }
    }

    void setSetting(int setting) override {
        if (pipeline_)
            pipeline_->setSetting(setting);
    }

    void stop() override {
        cancelFetch_.cancel();
        capture_->stop();
    }

private:
    struct Prefetched {
        QString path;
        std::optional<RecognizerSetup> setup;
        std::unique_ptr<PulseCapture> capture;
        std::string connectionError;
    };

    static std::unique_ptr<PulseCapture> connectTo(const CommandGrammar& grammar, std::string* error) {
        try {
            return std::make_unique<PulseCapture>(grammar.audioSource.toStdString());
        } catch (const SpeechError& failure) {
            *error = failure.what();
            return nullptr;
        }
    }

    SpeechModel model_;
    Prefetched prefetched_;
    std::optional<RecognizerSetup> setup_;
    std::unique_ptr<PulseCapture> capture_; // connected to the loaded command file's source
    std::string connectionError_;           // or why that failed
    Cancellation cancelFetch_;
    RecognizerConfig config_;
    std::optional<LocatedModel> located_; // the checked files of the ear's speech model
    std::unique_ptr<RecognitionPipeline> pipeline_;
    std::vector<int16_t> chunk_;
    std::string why_;
};

} // namespace

} // namespace orvane::speech

orvane::speech::RecognitionEngine* orvane::speech::orvane_create_speech_engine(const SpeechModel& model) {
    return new SpeechEngine(model);
}
