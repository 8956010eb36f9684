#pragma once

#include "Cancellation.h"
#include "ModelStore.h"
#include "PinnedModels.h"
#include "RecognitionPipeline.h"
#include "RecognitionSetting.h"
#include "RecognizerConfig.h"
#include "RecognizerFactory.h"
#include "WhisperModelFiles.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace orvane::speech::testing {

// The speech model the tests hear with: the program's default, from its model store, as the program gets
// it (tools/build.sh fetched it).
inline LocatedModel testModel() {
    Cancellation never;
    return getModelForProgram(
        kDefaultModel, [](const std::string&) {}, never);
}

inline WhisperModelFiles whisperTestModel() {
    const LocatedModel model = testModel();
    return {model.config, model.vocabulary, model.weights};
}

// The program's recognizer for the command file, at the setting: its commands, the default model and
// every setting at its default, as the engine builds it.
inline std::unique_ptr<RecognitionPipeline> pipelineFor(const QString& commandFile,
                                                        int setting = kDefaultSetting) {
    const RecognizerConfig config;
    const CommandGrammar grammar = readCommandGrammar(commandFile);
    std::vector<QString> texts;
    for (const GrammarCommand& command : grammar.commands)
        texts.push_back(command.text);
    std::unique_ptr<UtteranceRecognizer> recognizer = config.makeRecognizer(testModel(), texts);
    recognizer->setSetting(setting);
    return std::make_unique<RecognitionPipeline>(grammar.commands, std::move(recognizer), config.frontend);
}

} // namespace orvane::speech::testing
