#include "WrittenForms.h"

#include <QStringList>

#include <algorithm>
#include <map>
#include <optional>

namespace orvane::speech {

namespace {

constexpr int kHundred = 100;
constexpr int kThousand = 1000;
constexpr int kFirstTen = 20; // "twenty": the tens that a unit may follow start here

std::optional<int> numberWord(const QString& word) {
    static const std::map<QString, int> kNumbers = {
        {"zero", 0},     {"one", 1},      {"two", 2},        {"three", 3},          {"four", 4},
        {"five", 5},     {"six", 6},      {"seven", 7},      {"eight", 8},          {"nine", 9},
        {"ten", 10},     {"eleven", 11},  {"twelve", 12},    {"thirteen", 13},      {"fourteen", 14},
        {"fifteen", 15}, {"sixteen", 16}, {"seventeen", 17}, {"eighteen", 18},      {"nineteen", 19},
        {"twenty", 20},  {"thirty", 30},  {"forty", 40},     {"fifty", 50},         {"sixty", 60},
        {"seventy", 70}, {"eighty", 80},  {"ninety", 90},    {"hundred", kHundred}, {"thousand", kThousand}};
    const auto found = kNumbers.find(word);
    return found == kNumbers.end() ? std::nullopt : std::optional<int>(found->second);
}

// One number said in words, read a word at a time: "twenty" then "one" goes on with it, "one" then "two"
// does not (two numbers, as in a list of figures).
class SpokenNumber {
public:
    // Whether the word goes on with the number read so far; if so it is taken.
    bool take(int value) {
        if (value == kHundred || value == kThousand) {
            if (last_ < 0 || last_ == kHundred || last_ == kThousand)
                return false;
            const int multiplied = (current_ == 0 ? 1 : current_) * value;
            if (value == kThousand) {
                total_ += multiplied;
                current_ = 0;
            } else {
                current_ = multiplied;
            }
        } else if (last_ < 0 || last_ == kHundred || last_ == kThousand ||
                   (last_ >= kFirstTen && last_ % 10 == 0 && value < 10 && value > 0)) {
            current_ += value;
        } else {
            return false;
        }
        last_ = value;
        return true;
    }
    bool empty() const { return last_ < 0; }
    QString figures() const { return QString::number(total_ + current_); }

private:
    int total_ = 0;
    int current_ = 0;
    int last_ = -1;
};

// How Whisper writes a letter said alone: as itself, or as the word that sounds like its name.
QStringList letterNames(const QString& letter) {
    // Only words that sound the same: "okay" for K or "yes" for S would make everyday words commands.
    static const std::map<QString, QStringList> kNames = {
        {"b", {"b", "bee", "be"}}, {"c", {"c", "see", "sea"}}, {"g", {"g", "gee"}},
        {"i", {"i", "eye"}},       {"j", {"j", "jay"}},        {"k", {"k", "kay"}},
        {"o", {"o", "oh", "owe"}}, {"p", {"p", "pee", "pea"}}, {"q", {"q", "queue", "cue"}},
        {"r", {"r", "are"}},       {"t", {"t", "tea", "tee"}}, {"u", {"u", "you"}},
        {"x", {"x", "ex"}},        {"y", {"y", "why"}}};
    const auto found = kNames.find(letter);
    return found == kNames.end() ? QStringList{letter} : found->second;
}

QString sentenceCase(const QString& words) {
    return words.left(1).toUpper() + words.mid(1);
}

} // namespace

QStringList spellings(const QString& words) {
    QStringList spelt = words.size() == 1 ? letterNames(words) : QStringList{words};
    for (const QString& figures : {withFigures(words), figuresWordByWord(words)})
        if (!spelt.contains(figures))
            spelt << figures;
    return spelt;
}

QString figuresWordByWord(const QString& words) {
    QStringList out;
    for (const QString& word : words.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const std::optional<int> value = numberWord(word);
        out << (value && *value < kHundred ? QString::number(*value) : word);
    }
    return out.join(QLatin1Char(' '));
}

QString withFigures(const QString& words) {
    QStringList out;
    SpokenNumber number;
    const auto flush = [&] {
        if (!number.empty())
            out << number.figures();
        number = {};
    };
    for (const QString& word : words.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const std::optional<int> value = numberWord(word);
        if (value && number.take(*value))
            continue;
        flush();
        if (value && number.take(*value))
            continue;
        out << word;
    }
    flush();
    return out.join(QLatin1Char(' '));
}

std::vector<std::string> writtenForms(const QString& command) {
    const QString words = command.simplified().toLower();
    if (words.isEmpty())
        return {};
    std::vector<std::string> forms;
    for (const QString& spelled : spellings(words)) {
        for (const QString& form :
             {sentenceCase(spelled) + QLatin1Char('.'), sentenceCase(spelled), spelled}) {
            std::string text(" ");
            text += form.toStdString();
            if (std::find(forms.begin(), forms.end(), text) == forms.end())
                forms.push_back(text);
        }
    }
    return forms;
}

} // namespace orvane::speech
