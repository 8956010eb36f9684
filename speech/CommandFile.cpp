/*
 * Loads the command file as raw bytes, decodes them and splits them into numbered lines, of which
 * those starting with kCommandPrefix carry a command. The bytes from readCommandFile are the input
 * for splitCommandFile; failures to read throw SpeechError.
 */
#include "CommandFile.h"

#include "SpeechRecognizer.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace orvane::speech {

std::vector<CommandFileLine> splitCommandFile(const QByteArray& bytes) {
    QStringDecoder decode(QStringDecoder::System);
    const QString text = decode(bytes);

    std::vector<CommandFileLine> lines;
    qsizetype start = 0;
    const qsizetype size = text.size();
    while (start < size) {
        qsizetype end = start;
        while (end < size && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        lines.push_back({static_cast<int>(lines.size()) + 1, text.mid(start, end - start)});
        if (end < size && text[end] == u'\r' && end + 1 < size && text[end + 1] == u'\n')
            ++end;
        start = end + 1;
    }
    return lines;
}

bool isCommandLine(const QString& line) {
    return line.startsWith(kCommandPrefix, Qt::CaseSensitive);
}

// Cuts by length without checking the prefix, so call it only on lines isCommandLine accepts.
QString commandText(const QString& line) {
    return line.mid(kCommandPrefix.size());
}

QByteArray readCommandFile(const QString& path) {
    QFile file(path);
    if (!file.exists())
        throw SpeechError(QStringLiteral("The command file was not found: %1").arg(path).toStdString());
    // exists() is also true for a folder, hence this separate check.
    if (QFileInfo(path).isDir())
        throw SpeechError(
            QStringLiteral("The command file is a folder, not a file: %1").arg(path).toStdString());
    if (!file.open(QIODevice::ReadOnly))
        throw SpeechError(QStringLiteral("The command file cannot be read: %1: %2")
                              .arg(path, file.errorString())
                              .toStdString());
    QByteArray bytes = file.readAll();
    // readAll reports no failure itself; without this check, a partly read file would pass as
    // complete.
    if (file.error() != QFileDevice::NoError)
        throw SpeechError(QStringLiteral("The command file cannot be read: %1: %2")
                              .arg(path, file.errorString())
                              .toStdString());
    return bytes;
}

} // namespace orvane::speech
