#pragma once

#include "Settings.h"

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
    // The speech model the file asks for ("[Model]" section, "name=NAME"), and the line that names it;
    // empty and 0 when the file names none.
    QString modelName;
    int modelLine = 0;
};

// The most commands a command file may hold, and the most words one command may have. Start-up and each
// hearing's comparison of what was heard with every command grow with the commands' words together
// (bench/limits.py measures it; docs/recognizer.md has the figures), and a spoken command of more than
// ten words is a sentence, not a command.
struct CommandLimits {
    int mostCommands = 1000;
    int mostWords = 10;

    static constexpr char kStage[] = "commands";
    void Register(SettingList& list);
    void Validate() const { validateSettings(*this); }
    std::string ToString() const { return settingsText(*this); }
};

// The error for a line of the command file: "FILE, line N: WHAT". Throws SpeechError.
[[noreturn]] void failAtLine(const QString& fileName, int line, const QString& what);

// Splits a command's text into the words a speaker says: runs of letters, digits and inner apostrophes,
// lower-cased. Everything else (spaces, punctuation, grammar-like characters such as | < > [ ] * =) only
// separates words and is never spoken.
std::vector<std::string> spokenWords(const QString& text);

// Reads the recognizer's view of the command file's bytes. Commands whose text is empty or blank are kept
// out of the grammar (nothing can be said for them). SpeechError, naming the file and the line, for a
// command with text but without a letter or digit, with a control character other than tab (a NUL byte
// among them), with bytes that are not text in the locale's encoding, with more words than the limits
// allow, and for a command line beyond them. `fileName` only serves the error texts.
CommandGrammar parseCommandGrammar(const QByteArray& bytes, const QString& fileName,
                                   const CommandLimits& limits = {});

} // namespace orvane::speech
