/*
 * Turns the bytes of a command file into the phrases to listen for and the sound source to capture
 * from. parseCommandGrammar goes through the lines once, has spokenWords split each command's
 * text, and remembers the latest section header to tell whether a setting counts. A command
 * without speakable words ends the parse with an exception, so no partial grammar comes back.
 */
#include "CommandGrammar.h"

#include "CommandFile.h"
#include "SpeechRecognizer.h"

namespace orvane::speech {

namespace {

// Combining accents count too, so an "e" followed by U+0301 does not break its word in two.
bool isWordChar(QChar c) {
    return c.isLetterOrNumber() || c.category() == QChar::Mark_NonSpacing;
}

bool isApostrophe(QChar c) {
    return c == u'\'' || c == QChar(0x2019);
}

} // namespace

std::vector<std::string> spokenWords(const QString& text) {
    std::vector<std::string> words;
    QString word;
    const auto flush = [&] {
        if (!word.isEmpty())
            words.push_back(word.toLower().toStdString());
        word.clear();
    };
    // "rock 'n' roll" gives rock, n, roll: the first quote finds no word begun, the second no word
    // character after it.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (isWordChar(c)) {
            word += c;
        } else if (isApostrophe(c) && !word.isEmpty() && i + 1 < text.size() && isWordChar(text[i + 1])) {
            // "don't" is one word; quotes around a word are not part of it.
            word += u'\'';
        } else {
            flush();
        }
    }
    // A word that runs to the end of the text has met no separator to store it.
    flush();
    return words;
}

CommandGrammar parseCommandGrammar(const QByteArray& bytes, const QString& fileName) {
    CommandGrammar grammar;
    QString section;
    for (const CommandFileLine& line : splitCommandFile(bytes)) {
        // Tested before the section is looked at, so commands count under any header.
        if (isCommandLine(line.text)) {
            const QString text = commandText(line.text);
            if (text.trimmed().isEmpty())
                continue;
            std::vector<std::string> words = spokenWords(text);
            if (words.empty())
                throw SpeechError(
                    QStringLiteral("%1, line %2: the command \"%3\" has no letters, so it cannot be "
                                   "spoken")
                        .arg(fileName)
                        .arg(line.number)
                        .arg(text)
                        .toStdString());
            grammar.commands.push_back({line.number, text, std::move(words)});
            continue;
        }
        const QString trimmed = line.text.trimmed();
        if (trimmed.startsWith(u'[') && trimmed.endsWith(u']')) {
            section = trimmed.mid(1, trimmed.size() - 2).trimmed();
            continue;
        }
        if (section.compare(QStringLiteral("Audio"), Qt::CaseInsensitive) != 0 || trimmed.startsWith(u';') ||
            trimmed.startsWith(u'#'))
            continue;
        const qsizetype equals = trimmed.indexOf(u'=');
        if (equals < 0)
            continue;
        // A later source line replaces an earlier one, and an empty value selects the default
        // source again.
        if (trimmed.left(equals).trimmed().compare(QStringLiteral("source"), Qt::CaseInsensitive) == 0)
            grammar.audioSource = trimmed.mid(equals + 1).trimmed();
    }
    return grammar;
}

} // namespace orvane::speech
