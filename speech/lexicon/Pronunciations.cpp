#include "Pronunciations.h"

#include "EspeakEngine.h"
#include "ModelPhones.h"
#include "SpeechError.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace orvane::speech {

namespace {

// Calls `onLine` with every line of the file (without its line end), read through one small buffer: the
// whole dictionary (3.5 MB) is never held, so the pass touches a few pages of memory rather than a thousand,
// and page faults are what a pass over it mostly costs.
template <typename OnLine> void forEachLine(const std::string& path, OnLine onLine) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw SpeechError("The pronouncing dictionary cannot be read: " + path);
    const std::unique_ptr<const int, void (*)(const int*)> closer(&fd, [](const int* f) { ::close(*f); });
    std::vector<char> buffer(size_t{1} << 16);
    size_t held = 0;
    for (;;) {
        if (held == buffer.size()) // a line longer than the buffer
            buffer.resize(buffer.size() * 2);
        const ssize_t n = ::read(fd, buffer.data() + held, buffer.size() - held);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw SpeechError("The pronouncing dictionary cannot be read: " + path);
        const std::string_view data(buffer.data(), held + static_cast<size_t>(n));
        size_t pos = 0;
        for (size_t end = data.find('\n'); end != std::string_view::npos; end = data.find('\n', pos)) {
            onLine(data.substr(pos, end - pos));
            pos = end + 1;
        }
        if (n == 0) {
            if (pos < data.size())
                onLine(data.substr(pos));
            return;
        }
        held = data.size() - pos;
        std::memmove(buffer.data(), buffer.data() + pos, held);
    }
}

bool isVowel(const std::string& phone) {
    return std::any_of(kModelPhones.begin(), kModelPhones.end(),
                       [&](const ModelPhone& p) { return p.phone == phone && (p.kinds & kVowel) != 0; });
}

bool isVoiceless(const std::string& phone) {
    static const std::unordered_set<std::string> voiceless{"P", "T", "K", "F", "TH", "S", "SH", "CH", "HH"};
    return voiceless.count(phone) != 0;
}

std::vector<std::string> phonesOf(const std::string& pronunciation) {
    std::vector<std::string> phones;
    std::istringstream in(pronunciation);
    for (std::string phone; in >> phone;)
        phones.push_back(phone);
    return phones;
}

std::string joined(const std::vector<std::string>& phones) {
    std::string out;
    for (const std::string& phone : phones) {
        if (!out.empty())
            out += ' ';
        out += phone;
    }
    return out;
}

// espeak-ng's English phonemes and the model phones closest to them. Longer mnemonics are tried first.
struct PhoneMapping {
    std::string_view espeak;
    std::string_view model;
};
constexpr std::array kPhoneMap{
    PhoneMapping{"aI@", "AY ER"}, PhoneMapping{"aI3", "AY ER"}, PhoneMapping{"aU@", "AW ER"},
    PhoneMapping{"i@3", "IH"},    PhoneMapping{"@L", "AH L"},   PhoneMapping{"@2", "AH"},
    PhoneMapping{"@5", "AH"},     PhoneMapping{"3:", "ER"},     PhoneMapping{"a#", "AH"},
    PhoneMapping{"aa", "AE"},     PhoneMapping{"A:", "AA"},     PhoneMapping{"A@", "AA R"},
    PhoneMapping{"aI", "AY"},     PhoneMapping{"aU", "AW"},     PhoneMapping{"e@", "EH R"},
    PhoneMapping{"eI", "EY"},     PhoneMapping{"i@", "IH R"},   PhoneMapping{"i:", "IY"},
    PhoneMapping{"I#", "IH"},     PhoneMapping{"I2", "IH"},     PhoneMapping{"O:", "AO"},
    PhoneMapping{"O@", "AO R"},   PhoneMapping{"o@", "AO R"},   PhoneMapping{"OI", "OY"},
    PhoneMapping{"oU", "OW"},     PhoneMapping{"U@", "UH R"},   PhoneMapping{"u:", "UW"},
    PhoneMapping{"tS", "CH"},     PhoneMapping{"dZ", "JH"},     PhoneMapping{"t#", "T"},
    PhoneMapping{"d#", "D"},      PhoneMapping{"n-", "N"},      PhoneMapping{"l-", "L"},
    PhoneMapping{"r-", "R"},      PhoneMapping{"@", "AH"},      PhoneMapping{"3", "ER"},
    PhoneMapping{"a", "AE"},      PhoneMapping{"A", "AA"},      PhoneMapping{"e", "EH"},
    PhoneMapping{"E", "EH"},      PhoneMapping{"i", "IY"},      PhoneMapping{"I", "IH"},
    PhoneMapping{"O", "AO"},      PhoneMapping{"0", "AA"},      PhoneMapping{"o", "OW"},
    PhoneMapping{"U", "UH"},      PhoneMapping{"u", "UW"},      PhoneMapping{"V", "AH"},
    PhoneMapping{"p", "P"},       PhoneMapping{"b", "B"},       PhoneMapping{"t", "T"},
    PhoneMapping{"d", "D"},       PhoneMapping{"k", "K"},       PhoneMapping{"g", "G"},
    PhoneMapping{"f", "F"},       PhoneMapping{"v", "V"},       PhoneMapping{"T", "TH"},
    PhoneMapping{"D", "DH"},      PhoneMapping{"s", "S"},       PhoneMapping{"z", "Z"},
    PhoneMapping{"S", "SH"},      PhoneMapping{"Z", "ZH"},      PhoneMapping{"h", "HH"},
    PhoneMapping{"m", "M"},       PhoneMapping{"n", "N"},       PhoneMapping{"N", "NG"},
    PhoneMapping{"l", "L"},       PhoneMapping{"r", "R"},       PhoneMapping{"w", "W"},
    PhoneMapping{"j", "Y"},       PhoneMapping{"x", "K"},       PhoneMapping{"C", "HH"},
    PhoneMapping{"y", "IY"},      PhoneMapping{"Y", "UW"},      PhoneMapping{"W", "ER"},
};

constexpr size_t kPrefixFilterSize = size_t{1} << 16;

// A hash of the first three bytes of a dictionary key, or fewer where the key ends sooner (at a space, or
// at the "(" of an alternative): the same for a word and for every line that holds it.
size_t keyPrefixHash(std::string_view text) {
    size_t hash = 0;
    for (size_t i = 0; i < 3 && i < text.size() && text[i] != ' ' && text[i] != '('; ++i)
        hash = hash * 257 + static_cast<unsigned char>(text[i]) + 1;
    return hash % kPrefixFilterSize;
}

} // namespace

PronunciationTable lookUpPronunciations(const std::string& dictionaryPath,
                                        const std::set<std::string>& words) {
    PronunciationTable found;
    if (words.empty())
        return found;
    // Views into `words`: looking up a line's key then costs no allocation.
    const std::unordered_set<std::string_view> wanted(words.begin(), words.end());
    // The few words wanted are a tiny part of the dictionary's 130 000 lines: a filter on how a key begins
    // passes over nearly every other line without taking it apart.
    auto filter = std::make_unique<std::bitset<kPrefixFilterSize>>();
    for (const std::string& word : words)
        filter->set(keyPrefixHash(word));
    forEachLine(dictionaryPath, [&](const std::string_view line) {
        if (!filter->test(keyPrefixHash(line)))
            return;
        const size_t space = line.find(' ');
        if (space == std::string_view::npos || space == 0)
            return;
        std::string_view key = line.substr(0, space);
        // Alternatives are written "word(2)".
        if (key.back() == ')') {
            const size_t paren = key.find('(');
            if (paren != std::string_view::npos && paren > 0)
                key = key.substr(0, paren);
        }
        if (!wanted.count(key))
            return;
        std::string_view phones = line.substr(space + 1);
        // Some entries carry a comment after the phones.
        if (const size_t hash = phones.find('#'); hash != std::string_view::npos)
            phones = phones.substr(0, hash);
        while (!phones.empty() && (phones.back() == ' ' || phones.back() == '\r' || phones.back() == '\t'))
            phones.remove_suffix(1);
        while (!phones.empty() && phones.front() == ' ')
            phones.remove_prefix(1);
        if (!phones.empty())
            found[std::string(key)].emplace_back(phones);
    });
    return found;
}

std::string espeakToModelPhones(const std::string& mnemonics) {
    std::string phones;
    size_t i = 0;
    while (i < mnemonics.size()) {
        const PhoneMapping* best = nullptr;
        for (const PhoneMapping& mapping : kPhoneMap) {
            if (mnemonics.compare(i, mapping.espeak.size(), mapping.espeak) == 0 &&
                (!best || mapping.espeak.size() > best->espeak.size()))
                best = &mapping;
        }
        if (!best) {
            // Stress, length, syllable and pause marks carry no phone.
            ++i;
            continue;
        }
        if (!phones.empty())
            phones += ' ';
        phones += best->model;
        i += best->espeak.size();
    }
    return phones;
}

std::string nonRhotic(const std::string& pronunciation) {
    const std::vector<std::string> phones = phonesOf(pronunciation);
    std::vector<std::string> out;
    for (size_t i = 0; i < phones.size(); ++i) {
        const bool vowelFollows = i + 1 < phones.size() && isVowel(phones[i + 1]);
        std::string phone = phones[i];
        if (phone == "R" && !vowelFollows && i > 0 && isVowel(phones[i - 1])) {
            // The long open vowels simply lengthen ("car", "more"); the others glide to a schwa ("here").
            const std::string& before = phones[i - 1];
            if (before == "AA" || before == "AO" || before == "ER")
                continue;
            phone = "AH";
        } else if (phone == "ER" && i + 1 == phones.size() && i > 0) {
            // Only at the end of a word, where it is the unstressed "-er": a stressed ER inside a word
            // ("bird") keeps a vowel of its own, which a plain schwa would turn into another word ("bud").
            phone = "AH";
        }
        out.push_back(std::move(phone));
    }
    return joined(out);
}

std::string withoutFinalStop(const std::string& word, const std::string& pronunciation) {
    std::vector<std::string> phones = phonesOf(pronunciation);
    // A plural's or a verb's -s after the stop is kept: "seconds" S EH K AH N Z.
    size_t stop = phones.size() - 1;
    if (phones.size() >= 3 && (phones[stop] == "S" || phones[stop] == "Z"))
        --stop;
    if (phones.size() < 3 || (phones[stop] != "T" && phones[stop] != "D"))
        return pronunciation;
    // A past tense's -ed carries the meaning and is seldom dropped ("disabled" is not "disable").
    if (word.size() > 2 && word.ends_with("ed"))
        return pronunciation;
    const std::string& before = phones[stop - 1];
    // The stop goes only after a consonant of the same voicing ("next", "hand", "world", but not "rent"),
    // and not after an R, which a non-rhotic speaker drops instead.
    if (isVowel(before) || before == "R" || isVoiceless(before) != (phones[stop] == "T"))
        return pronunciation;
    if (std::none_of(phones.begin(), phones.begin() + static_cast<long>(stop) - 1, isVowel))
        return pronunciation;
    phones.erase(phones.begin() + static_cast<long>(stop));
    return joined(phones);
}

std::string guessPronunciation(const std::string& word) {
    const std::lock_guard lock(espeakLock());
    // The voice is set every time: another use of the one engine may have switched it.
    if (startEspeak() <= 0 ||
        (espeak_SetVoiceByName("en-us") != EE_OK && espeak_SetVoiceByName("en") != EE_OK))
        return {};
    std::string mnemonics;
    const void* text = word.c_str();
    while (text) {
        const char* clause = espeak_TextToPhonemes(&text, espeakCHARS_UTF8, 0);
        if (!clause)
            break;
        mnemonics += clause;
        mnemonics += ' ';
    }
    return espeakToModelPhones(mnemonics);
}

} // namespace orvane::speech
