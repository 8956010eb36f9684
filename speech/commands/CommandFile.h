#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace orvane::speech {

// The prefix that makes a line of the command file a command: exact characters, at the very start.
inline const QString kCommandPrefix = QStringLiteral("<Start>=");

// The largest command file read. A hand-written list of commands is a few kilobytes; the limits on
// commands (CommandGrammar.h) are met long before this one, which only keeps a mistaken file (a log, a
// disk image, a link to a device) from being read at all.
inline constexpr int64_t kMaxCommandFileBytes = 1024 * 1024;

// One line of the command file, decoded, without its line end. Numbers count from 1.
struct CommandFileLine {
    int number = 0;
    QString text;
    // Some bytes of the line are not text in the locale's encoding; `text` holds replacement characters
    // in their place.
    bool undecodable = false;
};

// Splits the command file's bytes into lines. The bytes are text in the locale's 8-bit encoding, which Qt
// takes to be UTF-8 on every Unix. CR LF, LF and a lone CR all end a line; a last line without a line end
// still counts, and a line end at the very end adds no empty line.
std::vector<CommandFileLine> splitCommandFile(const QByteArray& bytes);

// Whether the line defines a command, and if so the command's text: everything after the prefix, unchanged.
bool isCommandLine(const QString& line);
QString commandText(const QString& line);

// Reads the whole command file. Only a regular file of at most kMaxCommandFileBytes is read, and it is
// opened without waiting (a named pipe with no writer or a device must not hold start-up). Throws
// SpeechError naming the path and the cause when it cannot.
QByteArray readCommandFile(const QString& path);

} // namespace orvane::speech
