#pragma once

#include <QString>

#include <string>
#include <vector>

namespace orvane::speech {

// The ways a transcriber that writes prose may write a command's words: in sentence case with or without
// a full stop, in lower case, and each of those with its numbers in figures ("TWENTY ONE" as "21"), as
// Whisper writes a number it hears. Each form starts with the space Whisper's text starts with. None for a
// command without words.
std::vector<std::string> writtenForms(const QString& command);

// The words with every run of English number words that makes one number written in figures: "call
// twenty one" -> "call 21", "one two" -> "1 2" (two numbers, as figures are read out), "one hundred and
// five" -> "100 and 5". Words are lower case, one space apart.
QString withFigures(const QString& words);

} // namespace orvane::speech
