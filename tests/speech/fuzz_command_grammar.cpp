// libFuzzer target for the command file's reading: any bytes give a grammar within the limits, or the
// recognizer's error. Every other exception, a crash or a sanitizer report counts as a failure.
#include "CommandFile.h"
#include "CommandGrammar.h"
#include "SpeechError.h"

#include <cstddef>
#include <cstdint>

namespace {

using namespace orvane::speech;

bool holdsControlCharacter(const QString& text) {
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control && c != u'\t')
            return true;
    return false;
}

void checkLimits(const CommandGrammar& grammar) {
    const CommandLimits limits;
    if (grammar.commands.size() > static_cast<size_t>(limits.mostCommands))
        __builtin_trap();
    for (const GrammarCommand& command : grammar.commands) {
        if (command.words.empty() || command.words.size() > static_cast<size_t>(limits.mostWords) ||
            holdsControlCharacter(command.text))
            __builtin_trap();
        for (const std::string& word : command.words)
            if (word.empty())
                __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Every line is kept, numbered in order, and none holds a line end.
    int number = 0;
    for (const CommandFileLine& line : splitCommandFile(bytes)) {
        if (line.number != ++number || line.text.contains(u'\n') || line.text.contains(u'\r'))
            __builtin_trap();
    }
    try {
        checkLimits(parseCommandGrammar(bytes, QStringLiteral("commands.txt")));
    } catch (const SpeechError&) {
        // Rejecting the file, naming the line, is the point.
    }
    return 0;
}
