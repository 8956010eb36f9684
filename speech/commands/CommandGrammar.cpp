#include "CommandGrammar.h"

#include "CommandFile.h"
#include "SpeechError.h"

namespace orvane::speech {

namespace {

// Non-spacing marks count so that an accent stored as its own character, such as e followed by
// U+0301, does not break its word in two.
bool isWordChar(QChar c) {
    return c.isLetterOrNumber() || c.category() == QChar::Mark_NonSpacing;
}

bool isApostrophe(QChar c) {
    return c == u'\'' || c == QChar(0x2019);
}

} // namespace

// Beyond these the limits would only let a mistaken file (a log, a word list) hold start-up.
void CommandLimits::Register(SettingList& list) {
    list.add("most_commands", mostCommands, 1, 100000);
    list.add("most_words", mostWords, 1, 100);
}

// An apostrophe is kept only between two word characters, and U+2019 is stored as the plain one:
// "Don’t open 'file-2'" gives don't, open, file and 2.
std::vector<std::string> spokenWords(const QString& text) {
    std::vector<std::string> words;
    QString word;
    // Does nothing for an empty word, so a run of separators adds no empty entries.
    const auto flush = [&] {
        if (!word.isEmpty())
            words.push_back(word.toLower().toStdString());
        word.clear();
    };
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
    flush();
    return words;
}

void failAtLine(const QString& fileName, int line, const QString& what) {
    throw SpeechError(QStringLiteral("%1, line %2: %3").arg(fileName).arg(line).arg(what).toStdString());
}

namespace {

// A tab is white space between words; every other control character (a NUL byte, an escape, a form feed)
// is damage or a mistake, and would be shown as a box or a question mark while the grammar heard a gap.
qsizetype firstControlCharacter(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i].category() == QChar::Other_Control && text[i] != u'\t')
            return i;
    return -1;
}

void checkCommandText(const QString& fileName, const CommandFileLine& line, const QString& text) {
    if (line.undecodable)
        failAtLine(fileName, line.number, QStringLiteral("the command is not UTF-8 text"));
    // `at` counts from 0 after the prefix, while the column counts from 1 over the whole line: an
    // escape as the third character has `at` 2 and is reported at column 8 + 2 + 1 = 11.
    if (const qsizetype at = firstControlCharacter(text); at >= 0)
        failAtLine(fileName, line.number,
                   QStringLiteral("the command holds the control character U+%1 at column %2")
                       .arg(text[at].unicode(), 4, 16, QChar(u'0'))
                       .arg(kCommandPrefix.size() + at + 1));
}

// A command quoted in an error, cut short: the error must stay readable whatever the line holds.
QString quoted(const QString& text) {
    constexpr qsizetype kMaxQuoted = 60;
    return u'"' + (text.size() > kMaxQuoted ? text.left(kMaxQuoted) + QChar(0x2026) : text) + u'"';
}

std::vector<std::string> commandWords(const QString& fileName, const CommandFileLine& line,
                                      const QString& text, const CommandLimits& limits) {
    std::vector<std::string> words = spokenWords(text);
    if (words.empty())
        failAtLine(fileName, line.number,
                   QStringLiteral("the command %1 has no letters, so it cannot be spoken").arg(quoted(text)));
    if (words.size() > static_cast<size_t>(limits.mostWords))
        failAtLine(fileName, line.number,
                   QStringLiteral("the command has %1 words; a command may have at most %2")
                       .arg(words.size())
                       .arg(limits.mostWords));
    return words;
}

// A "name=value" line of a section that the recognizer reads: where its value goes, and its line number
// (where a later check may need to name it).
struct SectionSetting {
    QLatin1StringView section;
    QLatin1StringView name;
    QString CommandGrammar::*value;
    int CommandGrammar::*line = nullptr;
};
const SectionSetting kSectionSettings[] = {
    {QLatin1StringView("Audio"), QLatin1StringView("source"), &CommandGrammar::audioSource},
    {QLatin1StringView("Model"), QLatin1StringView("name"), &CommandGrammar::modelName,
     &CommandGrammar::modelLine},
};

// Section and setting names are read in any letter case; comments start with ';' or '#'.
void readSetting(CommandGrammar& grammar, const QString& section, const QString& line, int number) {
    if (line.startsWith(u';') || line.startsWith(u'#'))
        return;
    const qsizetype equals = line.indexOf(u'=');
    if (equals < 0)
        return;
    const QString name = line.left(equals).trimmed();
    for (const SectionSetting& setting : kSectionSettings) {
        if (section.compare(setting.section, Qt::CaseInsensitive) != 0 ||
            name.compare(setting.name, Qt::CaseInsensitive) != 0)
            continue;
        grammar.*setting.value = line.mid(equals + 1).trimmed();
        if (setting.line)
            grammar.*setting.line = number;
    }
}

} // namespace

CommandGrammar parseCommandGrammar(const QByteArray& bytes, const QString& fileName,
                                   const CommandLimits& limits) {
    CommandGrammar grammar;
    QString section;
    int commandLines = 0;
    for (const CommandFileLine& line : splitCommandFile(bytes)) {
        if (isCommandLine(line.text)) {
            if (++commandLines > limits.mostCommands)
                failAtLine(fileName, line.number,
                           QStringLiteral("one command too many: a command file may hold at most %1")
                               .arg(limits.mostCommands));
            const QString text = commandText(line.text);
            checkCommandText(fileName, line, text);
            if (text.trimmed().isEmpty())
                continue;
            grammar.commands.push_back({line.number, text, commandWords(fileName, line, text, limits)});
            continue;
        }
        const QString trimmed = line.text.trimmed();
        if (trimmed.startsWith(u'[') && trimmed.endsWith(u']')) {
            section = trimmed.mid(1, trimmed.size() - 2).trimmed();
            continue;
        }
        readSetting(grammar, section, trimmed, line.number);
    }
    return grammar;
}

} // namespace orvane::speech
