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

// The most commands a command file may hold, and the most words one command may have. Decoding time and
// the grammar's memory grow with the words of all commands together; measured by bench/limits.py
// (orvane-hear, eight spoken commands, commands of random words; CPU per utterance includes its share of
// the pauses), rounded from two runs on two shared cores (1000 x 10 of dictionary words started in 0.9
// and 1.35 s):
//
//   commands x words                   | start-up CPU | resident | CPU per utterance
//     6, the sample file               |    0.1 s     |   26 MB  |   0.2 s
//     1000 x 3, dictionary words       |    0.2 s     |   38 MB  |   0.2 s
//     1000 x 10, dictionary words      |    1.1 s     |   81 MB  |   0.55 s
//     1000 x 10, made-up words         |    0.4 s     |   79 MB  |   0.5 s
//
// At these limits the worst file still starts within about a second and answers within about half a
// second; a spoken command of more than ten words is a sentence, not a command.
inline constexpr int kMaxCommands = 1000;
inline constexpr int kMaxWordsPerCommand = 10;

// Splits a command's text into the words a speaker says: runs of letters, digits and inner apostrophes,
// lower-cased. Everything else (spaces, punctuation, grammar-like characters such as | < > [ ] * =) only
// separates words and is never spoken.
std::vector<std::string> spokenWords(const QString& text);

// Reads the recognizer's view of the command file's bytes. Commands whose text is empty or blank are kept
// out of the grammar (nothing can be said for them). SpeechError, naming the file and the line, for a
// command with text but without a letter or digit, with a control character other than tab (a NUL byte
// among them), with bytes that are not text in the locale's encoding, with more than kMaxWordsPerCommand
// words, and for a command line beyond kMaxCommands. `fileName` only serves the error texts.
CommandGrammar parseCommandGrammar(const QByteArray& bytes, const QString& fileName);

} // namespace orvane::speech
