// The speech engine module (RecognitionEngine.h): the one file of its own; the rest of it is the
// recognizer's parts, linked in.
#include "Cancellation.h"
#include "ModelStore.h"
#include "ModelStoreError.h"
#include "PulseCapture.h"
#include "RecognitionEngine.h"
#include "RecognitionPipeline.h"
#include "RecognizerConfig.h"
#include "RecognizerFactory.h"
#include "SpeechError.h"

#include <QDebug>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace orvane::speech {

namespace {

// The calls build on each other: loadGrammar() provides the grammar that connect() checks for and
// getModel() and load() dereference, getModel() the located model that load() needs, and connect()
// and load() the capture and pipeline that listen() uses. prefetch() is optional and only does
// part of the work early.
class SpeechEngine final : public RecognitionEngine {
public:
    void prefetch(const QString& commandFilePath) override {
        // Emptied first, so that a failure below leaves nothing from an earlier file.
        prefetched_ = {};
        try {
            prefetched_.grammar = readCommandGrammar(commandFilePath, config_.commands);
            // Set only once the grammar has been read, so a path here comes with a grammar.
            prefetched_.path = commandFilePath;
            // A SpeechError becomes text in connectionError. Another exception leaves the grammar
            // with neither a connection nor an error, and connect() then makes its own attempt.
            prefetched_.capture = connectTo(*prefetched_.grammar, &prefetched_.connectionError);
        } catch (const std::exception&) {
            // loadGrammar meets the error again and reports it
        }
    }

    void reset() override {
        grammar_.reset();
        capture_.reset();
        connectionError_.clear();
        pipeline_.reset();
    }

    // A command file that failed in advance is read again, and so throws as it always does; a connection
    // that failed is reported by connect() as it failed, not tried again (a server that does not answer
    // would make start-up wait twice).
    void loadGrammar(const QString& commandFilePath) override {
        // Taken out whole, so the prefetched work serves one load at most; loading the same file
        // again reads it again. What was prefetched for another path is dropped when this function
        // ends.
        Prefetched prefetched = std::exchange(prefetched_, {});
        const bool samePath = prefetched.path == commandFilePath;
        CommandGrammar grammar = prefetched.grammar && samePath
                                     ? std::move(*prefetched.grammar)
                                     : readCommandGrammar(commandFilePath, config_.commands);
        // The members change only after the grammar is in hand: if reading it throws, the previous
        // grammar, connection and pipeline stay as they were.
        capture_ = samePath ? std::move(prefetched.capture) : nullptr;
        connectionError_ = samePath ? prefetched.connectionError : std::string();
        pipeline_.reset();
        grammar_ = std::move(grammar);
    }

    void connect() override {
        if (!grammar_)
            throw SpeechError("The recognizer has no command file to listen for");
        // Both are moved out before anything can throw. A kept error is therefore reported once,
        // and the next connect() really tries the server; a failed attempt leaves capture_ null.
        std::unique_ptr<PulseCapture> connected = std::move(capture_);
        const std::string connectionError = std::exchange(connectionError_, {});
        pipeline_.reset();
        if (!connected && !connectionError.empty())
            throw SpeechError(connectionError);
        capture_ = connected ? std::move(connected)
                             : std::make_unique<PulseCapture>(grammar_->audioSource.toStdString());
        // Clears the cancellation a former stop() left behind, which would otherwise still apply
        // to the next getModel(). It comes last, so a connect() that throws does not clear it.
        cancelFetch_.reset();
    }

    // The speech model the command file names, or the default.
    ModelOutcome getModel(const std::function<void(const std::string& status)>& status) override {
        // Forgets the former model first, so that after a cancelled or failed fetch no old files
        // are taken for this one's.
        located_.reset();
        const std::string name = modelNameOf(*grammar_);
        try {
            // The environment is read on each call and replaces the store settings held until now.
            config_.models = ModelStoreConfig::FromEnvironment();
            located_ = getModelForProgram(config_.models, name, status, cancelFetch_);
            return {};
        } catch (const FetchCancelled&) {
            // A cancelled fetch has its own state and no message, so it can be told from a
            // failure. The store's own errors are passed on as they are, others with the model's
            // name in front.
            return {ModelOutcome::State::Cancelled, {}};
        } catch (const ModelStoreError& error) {
            return {ModelOutcome::State::Unavailable, error.what()};
        } catch (const std::exception& error) {
            return {ModelOutcome::State::Unavailable,
                    "The speech model " + name + " cannot be had: " + error.what()};
        }
    }

    // Returns an empty string on success and the error's text otherwise. The commands keep their
    // order in the grammar, the same order the pipeline gets them in.
    std::string load(int setting) override {
        try {
            std::vector<QString> commands;
            for (const GrammarCommand& command : grammar_->commands)
                commands.push_back(command.text);
            std::unique_ptr<UtteranceRecognizer> recognizer = config_.makeRecognizer(*located_, commands);
            recognizer->setSetting(setting);
            // Assigned only once everything is built: a failure leaves pipeline_ as it was.
            pipeline_ = std::make_unique<RecognitionPipeline>(grammar_->commands, std::move(recognizer),
                                                              config_.frontend);
            return {};
        } catch (const std::exception& error) {
            return error.what();
        }
    }

    // Handles one chunk of audio per call. A gap does not return to the caller: the loop goes on
    // waiting until audio comes or the capture is stopped, and only the latter gives nullopt.
    std::optional<std::vector<RecognizedPhrase>> listen() override {
        for (;;) {
            switch (capture_->next(chunk_, why_)) {
            case PulseCapture::Event::Audio:
                return pipeline_->process(chunk_);
            case PulseCapture::Event::Gap:
                qWarning("Orvane: the sound input went away (%s); reconnecting", why_.c_str());
                // The pipeline learns of the break before it is given any audio from after it.
                pipeline_->interrupt();
                break;
            case PulseCapture::Event::Stopped:
                return std::nullopt;
            }
        }
    }

    // Without a pipeline the value is dropped, not remembered; load() is given its own.
    void setSetting(int setting) override {
        if (pipeline_)
            pipeline_->setSetting(setting);
    }

    // Ends either wait, the model's fetch or the capture's next(). It needs the capture that
    // connect() made.
    void stop() override {
        cancelFetch_.cancel();
        capture_->stop();
    }

private:
    struct Prefetched {
        QString path;
        std::optional<CommandGrammar> grammar;
        std::unique_ptr<PulseCapture> capture;
        std::string connectionError;
    };

    // Turns a SpeechError into text for connect() to throw later; other exceptions pass through to
    // prefetch().
    static std::unique_ptr<PulseCapture> connectTo(const CommandGrammar& grammar, std::string* error) {
        try {
            return std::make_unique<PulseCapture>(grammar.audioSource.toStdString());
        } catch (const SpeechError& failure) {
            *error = failure.what();
            return nullptr;
        }
    }

    RecognizerConfig config_;
    Prefetched prefetched_;
    std::optional<CommandGrammar> grammar_;
    std::unique_ptr<PulseCapture> capture_; // connected to the loaded command file's source
    std::string connectionError_;           // or why that failed
    Cancellation cancelFetch_;
    std::optional<LocatedModel> located_; // the checked files of the speech model
    std::unique_ptr<RecognitionPipeline> pipeline_;
    // next() fills these two: the samples for an Audio event, the reason for a Gap.
    std::vector<int16_t> chunk_;
    std::string why_;
};

} // namespace

} // namespace orvane::speech

// The caller owns the engine; no pointer to it is kept here.
orvane::speech::RecognitionEngine* orvane::speech::orvane_create_speech_engine() {
    return new SpeechEngine();
}
