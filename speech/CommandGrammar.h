#pragma once

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

namespace orvane::speech {

// One phrase the recognizer listens for.
struct GrammarCommand {
    int line = 0;                   // line of the command file, from 1
    QString text;                   // exactly as the file wrote it after "<Start>="
    std::vector<std::string> words; // the spoken words, lower case UTF-8, in order
};

// What the recognizer takes from the command file.
struct CommandGrammar {
    std::vector<GrammarCommand> commands;
    // PulseAudio source to capture from ("[Audio]" section, "source=NAME"); empty means the default source.
    QString audioSource;
};

// Splits a command's text into the words a speaker says: runs of letters, digits and inner apostrophes,
// lower-cased. Everything else (spaces, punctuation, grammar-like characters such as | < > [ ] * =) only
// separates words and is never spoken.
std::vector<std::string> spokenWords(const QString& text);

// Reads the recognizer's view of the command file's bytes. Commands whose text is empty or blank are kept
// out of the grammar (nothing can be said for them); a command with text but without a letter or digit
// throws SpeechError naming the file and the line. `fileName` only serves the error texts.
CommandGrammar parseCommandGrammar(const QByteArray& bytes, const QString& fileName);

} // namespace orvane::speech
