#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace orvane::speech {

// The prefix that makes a line of the command file a command: exact characters, at the very start.
inline const QString kCommandPrefix = QStringLiteral("<Start>=");

// One line of the command file, decoded, without its line end. Numbers count from 1.
struct CommandFileLine {
    int number = 0;
    QString text;
};

// Splits the command file's bytes into lines. The bytes are text in the locale's 8-bit encoding (UTF-8 on
// today's desktops). CR LF, LF and a lone CR all end a line; a last line without a line end still counts,
// and a line end at the very end adds no empty line.
std::vector<CommandFileLine> splitCommandFile(const QByteArray& bytes);

// Whether the line defines a command, and if so the command's text: everything after the prefix, unchanged.
bool isCommandLine(const QString& line);
QString commandText(const QString& line);

// Reads the whole command file. Throws SpeechError naming the path and the cause when it cannot.
QByteArray readCommandFile(const QString& path);

} // namespace orvane::speech
