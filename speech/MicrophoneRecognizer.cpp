#include "MicrophoneRecognizer.h"

#include "PulseCapture.h"
#include "RecognitionPipeline.h"

#include <QDebug>

#include <atomic>
#include <optional>

namespace orvane::speech {

namespace {

class MicrophoneRecognizer final : public SpeechRecognizer {
public:
    using SpeechRecognizer::SpeechRecognizer;
    ~MicrophoneRecognizer() override { stop(); }

    void reset() override {
        stop();
        setup_.reset();
    }

    void loadGrammar(const QString& commandFilePath) override {
        RecognizerSetup setup = prepareRecognizer(commandFilePath);
        const bool wasListening = capture_ != nullptr;
        stop();
        setup_ = std::move(setup);
        if (wasListening)
            activate();
    }

    void activate() override {
        if (!setup_)
            throw SpeechError("The recognizer has no command file to listen for");
        stop();
        // The decoder first: a missing model is reported before the sound server is even asked.
        pipeline_ = std::make_unique<RecognitionPipeline>(*setup_, setting_.load());
        RecognitionPipeline* pipeline = pipeline_.get();
        capture_ = std::make_unique<PulseCapture>(
            setup_->grammar.audioSource.toStdString(),
            [this, pipeline](std::span<const int16_t> audio) {
                pipeline->process(audio,
                                  [this, pipeline](const RecognizedPhrase& p) { report(*pipeline, p); });
            },
            [pipeline](const std::string& why) {
                qWarning("Orvane: the sound input went away (%s); reconnecting", why.c_str());
                pipeline->interrupt();
            });
    }

    void setRejectionThreshold(int percent) override {
        setting_ = std::clamp(percent, 0, 100);
        if (pipeline_)
            pipeline_->verifier().setSetting(setting_);
    }

private:
    void stop() {
        capture_.reset(); // joins the worker before the pipeline it feeds goes
        pipeline_.reset();
    }

    void report(const RecognitionPipeline& pipeline, const RecognizedPhrase& p) {
        PhraseReport report;
        report.flags = PhraseReport::kRecognized;
        report.beginMs = p.beginSample * 1000 / RecognitionPipeline::kSampleRate;
        report.endMs = p.endSample * 1000 / RecognitionPipeline::kSampleRate;
        report.phrase = pipeline.grammar().commands[static_cast<size_t>(p.command)].text;
        report.parsed = QString::fromStdString(p.words);
        report.confidence = p.confidence;
        reportPhrase(report);
    }

    std::optional<RecognizerSetup> setup_;
    std::atomic<int> setting_{99};
    std::unique_ptr<RecognitionPipeline> pipeline_;
    std::unique_ptr<PulseCapture> capture_;
};

} // namespace

std::unique_ptr<SpeechRecognizer> createMicrophoneRecognizer(QObject* parent) {
    return std::make_unique<MicrophoneRecognizer>(parent);
}

} // namespace orvane::speech
