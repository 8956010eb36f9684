/*
 * Builds the recognizer's setup in a fixed order: the command file's bytes give the grammar, and
 * the lexicon is then built from that grammar.
 */
#include "RecognizerSetup.h"

#include "CommandFile.h"

namespace orvane::speech {

RecognizerSetup prepareRecognizer(const QString& commandFilePath, const SpeechModel& model) {
    RecognizerSetup setup;
    setup.model = model;
    const QByteArray bytes = readCommandFile(commandFilePath);
    setup.grammar = parseCommandGrammar(bytes, commandFilePath);
    setup.lexicon = buildLexicon(setup.grammar, model, commandFilePath.toStdString());
    return setup;
}

} // namespace orvane::speech
