#pragma once

#include "RecognizedPhrase.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::speech {

// What getting the speech model came to (RecognitionEngine::getModel).
struct ModelOutcome {
    enum class State { Ready, Unavailable, Cancelled };
    State state = State::Ready;
    std::string why; // Unavailable: names the model, the folder, the cause and what to do
};

// The recognizer's work that needs the speech model's runtime, the model store's downloads and PulseAudio:
// reading the command file, connecting to its sound input, getting the speech model, and listening. It is
// built as a module of its own, linked to those libraries and lying beside the program, which the
// recognizer's worker thread loads (RecognitionWorker): mapped with the program, their libraries would hold
// the window back. Only the functions below cross from the program into the module, all on the worker's
// thread except stop().
class RecognitionEngine {
public:
    virtual ~RecognitionEngine() = default;

    // Reads the command file and connects to its sound input in advance. What succeeds is kept for
    // loadGrammar and connect; what fails is met again, and reported, by them.
    virtual void prefetch(const QString& commandFilePath) = 0;
    // Forgets the command file and the connection.
    virtual void reset() = 0;
    // Reads the command file (or takes the prefetched one). Throws SpeechError.
    virtual void loadGrammar(const QString& commandFilePath) = 0;
    // Connects to the command file's sound input (or takes the prefetched connection, or its error).
    // Throws SpeechError.
    virtual void connect() = 0;
    // Finds the speech model the command file asks for in the model store, downloading it when it is
    // missing; `status` is told, in words for the window's line, how that goes. stop() cancels it.
    virtual ModelOutcome getModel(const std::function<void(const std::string& status)>& status) = 0;
    // Loads the model and builds the recognizer, the slow part of start-up, at the rejection setting.
    // Returns why that failed (empty: it did not).
    virtual std::string load(int setting) = 0;
    // Waits for the next chunk of audio and decides it: the phrases it completes (mostly none), or nothing
    // once stop() has been called.
    virtual std::optional<std::vector<RecognizedPhrase>> listen() = 0;
    virtual void setSetting(int setting) = 0;
    // From any thread, after connect(): makes listen() return nothing from now on.
    virtual void stop() = 0;
};

// The module's file (ORVANE_SPEECH_ENGINE_FILE, from the build), and the one function the program looks up
// in it, by this name. The module belongs to the program it was built with: it lies beside it, and is
// installed and copied with it.
extern "C" Q_DECL_EXPORT RecognitionEngine* orvane_create_speech_engine();
inline constexpr char kCreateSpeechEngine[] = "orvane_create_speech_engine";

} // namespace orvane::speech
