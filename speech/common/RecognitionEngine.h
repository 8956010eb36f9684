#pragma once

#include "RecognizedPhrase.h"
#include "SpeechModel.h"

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

// The recognizer's work that needs PocketSphinx, espeak-ng and PulseAudio: reading the command file and
// finding its words' pronunciations, connecting to its sound input, and listening. It is built as a module
// of its own, linked to those libraries and lying beside the program, which the recognizer's
// worker thread loads (RecognitionWorker): mapped with the program, their two dozen libraries would hold
// the window back. Only the functions below cross from the program into the module, all on the worker's
// thread except stop().
class RecognitionEngine {
public:
    virtual ~RecognitionEngine() = default;

    // Reads the command file, looks up its words and connects to its sound input in advance. What succeeds
    // is kept for loadGrammar and connect; what fails is met again, and reported, by them.
    virtual void prefetch(const QString& commandFilePath) = 0;
    // Forgets the command file and the connection.
    virtual void reset() = 0;
    // Reads the command file and looks up its words (or takes the prefetched ones). Throws SpeechError.
    virtual void loadGrammar(const QString& commandFilePath) = 0;
    // Checks that the model's files are there and connects to the command file's sound input (or takes the
    // prefetched connection, or its error). Throws SpeechError.
    virtual void connect() = 0;
    // Finds the speech model the command file asks for in the model store, downloading it when it is
    // missing; `status` is told, in words for the window's line, how that goes. stop() cancels it.
    virtual ModelOutcome getModel(const std::function<void(const std::string& status)>& status) = 0;
    // Loads the model and builds the decoder, the slow part of start-up. Returns why that failed (empty:
    // it did not). Some damage to the model makes the decoder library end the process; before it does,
    // `onFatal` is told why, and the library is held back until stop().
    virtual std::string load(int setting, const std::function<void(const std::string& why)>& onFatal) = 0;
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
extern "C" Q_DECL_EXPORT RecognitionEngine* orvane_create_speech_engine(const SpeechModel& model);
inline constexpr char kCreateSpeechEngine[] = "orvane_create_speech_engine";

} // namespace orvane::speech
