/*
 * Builds the recognizer's setup from one read of the command file, parsing it before the lexicon
 * is made from the grammar's words.
 */
#include "RecognizerSetup.h"

#include "CommandFile.h"
#include "PinnedModels.h"

namespace orvane::speech {

namespace {

// A speech model the command file names must be one the program knows.
void checkModelName(const CommandGrammar& grammar, const QString& fileName) {
    const std::string name = grammar.modelName.toStdString();
    // A modelLine of 0 skips the check; otherwise the error points at that line.
    if (grammar.modelLine > 0 && !findModel(pinnedModels(), name))
        failAtLine(fileName, grammar.modelLine, QString::fromStdString(unknownModel(pinnedModels(), name)));
}

} // namespace

RecognizerSetup prepareRecognizer(const QString& commandFilePath, const SpeechModel& model) {
    RecognizerSetup setup;
    setup.model = model;
    const QByteArray bytes = readCommandFile(commandFilePath);
    setup.grammar = parseCommandGrammar(bytes, commandFilePath);
    // Checked before the lexicon is built, so an unknown model stops the work early.
    checkModelName(setup.grammar, commandFilePath);
    setup.lexicon = buildLexicon(setup.grammar, model, commandFilePath.toStdString());
    return setup;
}

} // namespace orvane::speech
