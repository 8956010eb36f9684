#pragma once

#include "Settings.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::speech {

struct LocatedModel;

// One thing a recognizer weighed for an utterance, as its trace prints it: key=value.
struct TraceCell {
    std::string key;
    std::string value;
};
using TraceCells = std::vector<TraceCell>;

// What a recognizer made of one utterance.
struct UtteranceVerdict {
    bool accepted = false;
    int command = -1;    // the command it took the utterance for, an index into the commands; -1: none
    int confidence = 0;  // the highest setting at which that command is reported
    TraceCells evidence; // what it weighed, in the order its trace prints it
};

// A recognizer of one model family: decides, for one utterance at a time, whether it is one of the
// commands. The pipeline finds the utterances in the stream and knows nothing of how they are heard.
class UtteranceRecognizer {
public:
    virtual ~UtteranceRecognizer() = default;
    // Mono 16-bit samples at kSampleRate, one utterance. Throws SpeechError when the model fails on it.
    virtual UtteranceVerdict hear(std::span<const int16_t> audio) = 0;
    // The rejection setting, 0 (the likeliest command of any speech is reported) to 100 (the strictest):
    // from any thread.
    virtual void setSetting(int setting) = 0;
};

// A model family: its settings, the recognizer it makes of a model of the store, and how it decides a
// traced utterance again from its evidence.
class RecognizerFamily {
public:
    virtual ~RecognizerFamily() = default;
    // The family's name, as the model table gives it for each model.
    virtual std::string name() const = 0;
    // Its settings, each under its stage.
    virtual SettingList settings() = 0;
    // Throws SpeechError naming a setting that cannot work.
    virtual void Validate() const = 0;
    // Loads the model for the commands (in file order). Throws SpeechError naming the file or command at
    // fault.
    virtual std::unique_ptr<UtteranceRecognizer> make(const LocatedModel& model,
                                                      const std::vector<QString>& commands) const = 0;
    // The rejection setting its recognizers start at, and its replay decides at: its decision settings'.
    virtual int setting() const = 0;
    virtual void setSetting(int setting) = 0;
    // Decides again, at its settings, an utterance whose evidence its trace printed; the verdict's evidence
    // says, if anything, how it decided. Throws SpeechError naming the cell that is missing or unreadable.
    virtual UtteranceVerdict replay(const TraceCells& evidence) const = 0;
};

} // namespace orvane::speech
