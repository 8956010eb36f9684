/*
 * Creates the model families and settles which speech model a command file asks for. Reading a
 * grammar rejects an unknown model name, while modelNameOf() fills in the default later.
 */
#include "RecognizerFactory.h"

#include "CommandFile.h"
#include "PinnedModels.h"
#include "WhisperCascade.h"
#include "WhisperRecognizer.h"

namespace orvane::speech {

std::vector<std::unique_ptr<RecognizerFamily>> allFamilies() {
    std::vector<std::unique_ptr<RecognizerFamily>> families;
    families.push_back(makeWhisperFamily());
    // The cascade is given the family made just before it, so that one must already be in the
    // list.
    families.push_back(makeWhisperCascadeFamily(*families.front()));
    return families;
}

std::string modelNameOf(const CommandGrammar& grammar) {
    return grammar.modelName.isEmpty() ? std::string(kDefaultModel) : grammar.modelName.toStdString();
}

CommandGrammar readCommandGrammar(const QString& commandFilePath, const CommandLimits& limits) {
    CommandGrammar grammar = parseCommandGrammar(readCommandFile(commandFilePath), commandFilePath, limits);
    const std::string name = grammar.modelName.toStdString();
    // Without a model line there is no name to look up, and the file passes.
    if (grammar.modelLine > 0 && !findModel(pinnedModels(), name))
        failAtLine(commandFilePath, grammar.modelLine,
                   QString::fromStdString(unknownModel(pinnedModels(), name)));
    return grammar;
}

} // namespace orvane::speech
