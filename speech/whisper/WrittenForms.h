#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace orvane::speech {

// The ways a transcriber that writes prose may write a command's words: each of its spellings in sentence
// case with or without a full stop, and in lower case. Each form starts with the space Whisper's text starts
// with. None for a command without words.
std::vector<std::string> writtenForms(const QString& command);

// The words of a command (lower case, one space apart) as Whisper may spell them: as they are, a letter
// said alone as the words that sound like its name ("o" as "oh"), numbers in figures, and each number word
// in figures of its own (figuresWordByWord).
QStringList spellings(const QString& words);

// The words with every run of English number words that makes one number written in figures: "call
// twenty one" -> "call 21", "one two" -> "1 2" (two numbers, as figures are read out), "one hundred and
// five" -> "100 and 5". Words are lower case, one space apart.
QString withFigures(const QString& words);

// Each number word below a hundred in figures of its own: "thirty two" -> "30 2". Whisper writes a number
// said with a pause between its words so ("30, 2"), and that is the command said slowly, not another.
QString figuresWordByWord(const QString& words);

} // namespace orvane::speech
