#pragma once

#include "RecognitionSetting.h"
#include "RecognizedPhrase.h"

#include <QLibrary>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

namespace orvane::speech {

class RecognitionEngine;

// The recognizer's one worker: lives on its own thread, where it loads the speech engine (capture,
// endpointing and hearing, RecognitionEngine.h) and listens. Phrases and failures leave it
// only through its signals, queued to the recognizer on the window's thread.
class RecognitionWorker : public QObject {
    Q_OBJECT

public:
    // `programFolder`: where the program and the engine module beside it are.
    explicit RecognitionWorker(QString programFolder);
    ~RecognitionWorker() override;

    // On the worker's thread. The first loads the engine, and starts on the command file at once if one is
    // given; the others throw SpeechError, a failure to load the engine included.
    void start(const QString& commandFileToPrefetch);
    void reset();
    void loadGrammar(const QString& commandFilePath);
    void connectSound();
    // Loads the model, then listens until abort().
    void listen();

    // From any thread.
    void setSetting(int setting) { setting_.store(setting); }
    // While listen() runs or is queued, after connectSound(): makes it return after the chunk of audio it is
    // deciding (or the model it is loading).
    void abort();

signals:
    void phraseDecided(const orvane::speech::RecognizedPhrase& phrase);
    // The model could not be loaded after all; the worker hears nothing from then on.
    void failed(const QString& why);
    // The model is loaded: what is said from now on is heard.
    void listening();
    // How getting the speech model goes, and why it cannot be had (the worker then hears nothing).
    void modelStatus(const QString& status);
    void modelUnavailable(const QString& why);

private:
    RecognitionEngine& engine();

    QString programFolder_;
    QLibrary module_;
    std::unique_ptr<RecognitionEngine> engine_;
    QString engineError_; // why the engine could not be loaded
    std::atomic<int> setting_;
};

} // namespace orvane::speech
