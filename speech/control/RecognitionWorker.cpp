/*
 * Loads the speech engine from a module at run time and drives it on the worker's thread. Set-up
 * calls reach the engine through engine(), which throws if loading failed; listen() then gets the
 * model, loads it and turns the engine's results into signals until the engine stops. Only the
 * setting and abort() cross threads.
 */
#include "RecognitionWorker.h"

#include "RecognitionEngine.h"
#include "SpeechError.h"

#include <QDir>
#include <QFile>

#include <utility>

namespace orvane::speech {

RecognitionWorker::RecognitionWorker(QString programFolder)
    : programFolder_(std::move(programFolder)), setting_(kDefaultSetting) {}

// Defined here because the header only declares RecognitionEngine, and unique_ptr needs the whole
// type to delete it.
RecognitionWorker::~RecognitionWorker() = default;

// Throws nothing when loading fails, as no caller waits for it: the text is kept for the next call
// that needs the engine.
void RecognitionWorker::start(const QString& commandFileToPrefetch) {
    const QString path = QDir(programFolder_).filePath(QStringLiteral(ORVANE_SPEECH_ENGINE_FILE));
    module_.setFileName(path);
    // Unloaded, the module would take the code of objects still alive with it (the sound library's thread).
    module_.setLoadHints(QLibrary::PreventUnloadHint);
    if (!QFile::exists(path)) {
        engineError_ =
            QStringLiteral("The speech engine %1 is missing: it belongs beside the program").arg(path);
        return;
    }
    const auto create =
        reinterpret_cast<decltype(&orvane_create_speech_engine)>(module_.resolve(kCreateSpeechEngine));
    // Null both when the module cannot be loaded and when it lacks the function.
    if (!create) {
        engineError_ =
            QStringLiteral("The speech engine %1 cannot be loaded: %2").arg(path, module_.errorString());
        return;
    }
    engine_.reset(create());
    if (!commandFileToPrefetch.isEmpty())
        engine_->prefetch(commandFileToPrefetch);
}

RecognitionEngine& RecognitionWorker::engine() {
    if (!engine_)
        throw SpeechError(engineError_.toStdString());
    return *engine_;
}

void RecognitionWorker::reset() {
    engine().reset();
}

void RecognitionWorker::loadGrammar(const QString& commandFilePath) {
    engine().loadGrammar(commandFilePath);
}

void RecognitionWorker::connectSound() {
    engine().connect();
}

// Uses engine_ unchecked: connectSound() must have succeeded first.
void RecognitionWorker::listen() {
    const ModelOutcome model = engine_->getModel(
        [this](const std::string& status) { emit modelStatus(QString::fromStdString(status)); });
    if (model.state == ModelOutcome::State::Cancelled)
        return;
    if (model.state == ModelOutcome::State::Unavailable) {
        emit modelUnavailable(QString::fromStdString(model.why));
        return;
    }
    const std::string failure = engine_->load(setting_.load());
    if (!failure.empty()) {
        emit failed(QString::fromStdString(failure));
        return;
    }
    emit listening();
    for (;;) {
        // Read again each round, so a setting changed meanwhile takes effect without a restart.
        engine_->setSetting(setting_.load());
        const std::optional<std::vector<RecognizedPhrase>> phrases = engine_->listen();
        // No value ends listening; an empty list just goes round again.
        if (!phrases)
            return;
        for (const RecognizedPhrase& phrase : *phrases)
            emit phraseDecided(phrase);
    }
}

// Called directly, not queued: the worker's thread is busy in listen() and would not run a queued
// call until it returned.
void RecognitionWorker::abort() {
    engine_->stop();
}

} // namespace orvane::speech
