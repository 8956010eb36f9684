#include "Pronunciations.h"

#include "SpeechRecognizer.h"

#include <espeak-ng/speak_lib.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bitset>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_set>

namespace orvane::speech {

namespace {

// The dictionary mapped rather than read: nothing is copied onto the heap, and the pages are the file
// cache's own, which makes the one pass over it a few times quicker and leaves no heap behind.
class MappedFile {
public:
    explicit MappedFile(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw SpeechError("The pronouncing dictionary cannot be read: " + path);
        struct stat info {};
        const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        size_ = regular ? static_cast<size_t>(info.st_size) : 0;
        if (regular && size_ > 0) {
            void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            data_ = data == MAP_FAILED ? nullptr : static_cast<const char*>(data);
        }
        ::close(fd);
        if (!regular || (size_ > 0 && !data_))
            throw SpeechError("The pronouncing dictionary cannot be read: " + path);
    }
    ~MappedFile() {
        if (data_)
            ::munmap(const_cast<char*>(data_), size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view text() const { return data_ ? std::string_view(data_, size_) : std::string_view(); }

private:
    const char* data_ = nullptr;
    size_t size_ = 0;
};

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

std::mutex espeakMutex;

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
    const MappedFile file(dictionaryPath);
    // Views into `words`: looking up a line's key then costs no allocation.
    const std::unordered_set<std::string_view> wanted(words.begin(), words.end());
    // The few words wanted are a tiny part of the dictionary's 130 000 lines: a filter on how a key begins
    // passes over nearly every other line without taking it apart.
    auto filter = std::make_unique<std::bitset<kPrefixFilterSize>>();
    for (const std::string& word : words)
        filter->set(keyPrefixHash(word));
    const std::string_view text = file.text();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!filter->test(keyPrefixHash(line)))
            continue;
        const size_t space = line.find(' ');
        if (space == std::string_view::npos || space == 0)
            continue;
        std::string_view key = line.substr(0, space);
        // Alternatives are written "word(2)".
        if (key.back() == ')') {
            const size_t paren = key.find('(');
            if (paren != std::string_view::npos && paren > 0)
                key = key.substr(0, paren);
        }
        if (!wanted.count(key))
            continue;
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
    }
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

std::string guessPronunciation(const std::string& word) {
    const std::lock_guard lock(espeakMutex);
    static const bool ready = [] {
        if (espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT) < 0)
            return false;
        return espeak_SetVoiceByName("en-us") == EE_OK || espeak_SetVoiceByName("en") == EE_OK;
    }();
    if (!ready)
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
