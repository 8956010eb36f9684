#pragma once

#include "CommandGrammar.h"
#include "ModelStore.h"
#include "UtteranceRecognizer.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace orvane::speech {

// Every model family the program knows, each with its settings at their defaults. Adding a family is a
// folder of its own and a line here.
std::vector<std::unique_ptr<RecognizerFamily>> allFamilies();

// The command file's model: the one its [Model] section names, or the program's default.
std::string modelNameOf(const CommandGrammar& grammar);

// Reads the command file as the recognizer takes it: its commands within the limits, its sound source and
// a speech model the program knows. Throws SpeechError naming the file and the line.
CommandGrammar readCommandGrammar(const QString& commandFilePath, const CommandLimits& limits = {});

} // namespace orvane::speech
