#pragma once

#include "CommandGrammar.h"
#include "GrammarLexicon.h"
#include "SpeechModel.h"

#include <QString>

namespace orvane::speech {

// Everything the recognizer takes from the command file, with pronunciations for its words.
struct RecognizerSetup {
    CommandGrammar grammar;
    GrammarLexicon lexicon;
    SpeechModel model;
};

// Reads the command file and finds its words' pronunciations. Throws SpeechError naming the cause.
RecognizerSetup prepareRecognizer(const QString& commandFilePath, const SpeechModel& model = {});

} // namespace orvane::speech
