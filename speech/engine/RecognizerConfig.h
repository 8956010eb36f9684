#pragma once

#include "CommandGrammar.h"
#include "ModelStore.h"
#include "RecognitionPipeline.h"
#include "UtteranceRecognizer.h"

#include <memory>
#include <string>
#include <vector>

namespace orvane::speech {

// Every setting of the recognizer that can be changed without building it again, by stage, each with its
// default: what orvane-hear --set and the benchmark's sweeps change, and --settings prints. The settings
// of every model family are here; the command file's model says whose apply.
class RecognizerConfig {
public:
    RecognizerConfig();

    CommandLimits commands;
    FrontendSettings frontend;
    ModelStoreConfig models; // the environment's (ModelStoreConfig::FromEnvironment) once set so

    // Sets "stage.name" (as ToString() prints it) to the value. Throws SpeechError naming the setting for
    // a name it does not have or a value it cannot take.
    void Set(const std::string& assignment);
    // The rejection setting of every family (0..kStrictestSetting), as orvane-hear --threshold gives it.
    void setSetting(int setting);
    // Throws SpeechError naming the setting out of range.
    void Validate() const;
    // "stage.name = value" a line.
    std::string ToString() const;

    // The family that hears with the model the program knows by that name. Throws SpeechError for a name
    // it does not know.
    RecognizerFamily& familyOf(std::string_view modelName) const;
    // A recognizer of the model's family, with its settings here, listening for the commands (in file
    // order). Throws as the family does.
    std::unique_ptr<UtteranceRecognizer> makeRecognizer(const LocatedModel& model,
                                                        const std::vector<QString>& commands) const;

private:
    SettingList list();

    std::vector<std::unique_ptr<RecognizerFamily>> families_;
};

} // namespace orvane::speech
