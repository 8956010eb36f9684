/*
 * Finds the common words whose pronunciation lies within a small edit distance of a command
 * word's. readCommonWords supplies the words, and findNearMisses takes them with their
 * pronunciations already looked up, turns both sides into phone indices once, and compares the
 * pairs. To keep that affordable, close rejects on length first and distance stops once its limit
 * is passed. The limit comes from closeFor and depends on the command word's length, not the
 * candidate's. phoneDistance uses the same measure without a limit.
 */
#include "NearMisses.h"

#include "ModelPhones.h"
#include "SpeechError.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>

namespace orvane::speech {

namespace {

// What a phone added, dropped or swapped costs: the unit of every other distance.
constexpr double kPhoneCost = 1.0;

// Stands for any phone not in kModelPhones. Two such phones compare as equal, whatever their text,
// and one against a known phone costs a full kPhoneCost.
constexpr int kUnknownPhone = -1;
// Longer pronunciations are compared whole only (no common English word has this many phones).
constexpr size_t kMostPhones = 32;

// A pronunciation as indices into kModelPhones: comparing them is what finding near misses mostly does.
using Phones = std::vector<int>;

int phoneIndex(std::string_view phone) {
    for (size_t i = 0; i < kModelPhones.size(); ++i)
        if (kModelPhones[i].phone == phone)
            return static_cast<int>(i);
    return kUnknownPhone;
}

// Splits on spaces only, and repeated spaces add no phone. After the last phone, find returns
// npos, which min cuts to the length so that the loop ends.
Phones phonesOf(std::string_view pronunciation) {
    Phones phones;
    size_t pos = 0;
    while (pos < pronunciation.size()) {
        const size_t end = std::min(pronunciation.find(' ', pos), pronunciation.size());
        if (end > pos)
            phones.push_back(phoneIndex(pronunciation.substr(pos, end - pos)));
        pos = end + 1;
    }
    return phones;
}

// Kinds are bit sets, so one shared bit is enough: ER costs sameKindCost against both AH (vowel)
// and R (liquid). The test for unknown phones must come first, since their index of -1 cannot be
// used in the table.
double substitutionCost(int a, int b, double sameKindCost) {
    if (a == b)
        return 0;
    const bool sameKind =
        a != kUnknownPhone && b != kUnknownPhone &&
        (kModelPhones[static_cast<size_t>(a)].kinds & kModelPhones[static_cast<size_t>(b)].kinds) != 0;
    return sameKind ? sameKindCost : kPhoneCost;
}

// The weighted edit distance, given up as soon as it must exceed `limit` (most candidates are far from
// every command word, and the search over them is part of start-up).
double distance(const Phones& a, const Phones& b, double sameKindCost,
                double limit = std::numeric_limits<double>::max()) {
    // Keeps the indices below within the two fixed rows. Different pronunciations this long get
    // the largest double, which no limit admits.
    if (a.size() >= kMostPhones || b.size() >= kMostPhones)
        return a == b ? 0 : std::numeric_limits<double>::max();
    // Two rows of the table are enough: previous[j] is the cost of turning the first i - 1 phones
    // of a into the first j of b, and current is the same for i.
    std::array<double, kMostPhones + 1> previous{}, current{};
    for (size_t j = 0; j <= b.size(); ++j)
        previous[j] = kPhoneCost * static_cast<double>(j);
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = kPhoneCost * static_cast<double>(i);
        double best = current[0];
        for (size_t j = 1; j <= b.size(); ++j) {
            // The three choices are dropping a phone of a, adding one of b, and swapping one for
            // the other. S T AA P against T AA P comes to 1, for the dropped S.
            current[j] = std::min({previous[j] + kPhoneCost, current[j - 1] + kPhoneCost,
                                   previous[j - 1] + substitutionCost(a[i - 1], b[j - 1], sameKindCost)});
            best = std::min(best, current[j]);
        }
        // With costs that are not negative, no later row can fall below this row's smallest value.
        // What is returned here is only a lower bound above the limit, not the distance.
        if (best > limit)
            return best;
        std::swap(previous, current);
    }
    return previous[b.size()];
}

// Each phone of difference in length costs at least 1, so the length test can refuse a pair
// without building the table: against a target of 3 phones, with a default limit of 1.0, a
// candidate of 5 is refused at once.
bool close(const Phones& target, const Phones& candidate, const NearMissSettings& settings) {
    const double limit = settings.closeFor(target.size());
    const size_t longer = std::max(target.size(), candidate.size());
    const size_t shorter = std::min(target.size(), candidate.size());
    return static_cast<double>(longer - shorter) <= limit &&
           distance(target, candidate, settings.sameKindCost, limit) <= limit;
}

} // namespace

std::set<std::string> readCommonWords(const std::vector<std::string>& listPaths) {
    std::set<std::string> words;
    for (const std::string& path : listPaths) {
        std::ifstream in(path);
        if (!in)
            throw SpeechError("The list of common English words cannot be read: " + path +
                              " (the package scowl provides it)");
        for (std::string line; std::getline(in, line);) {
            // Only plain words: the lists also hold possessives and abbreviations.
            if (line.empty() ||
                !std::all_of(line.begin(), line.end(), [](unsigned char c) { return std::isalpha(c); }))
                continue;
            // Lower case makes entries that differ only in capitals a single word in the set.
            std::transform(line.begin(), line.end(), line.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            words.insert(line);
        }
    }
    return words;
}

// The longer class is tested first, as its words also pass the second test. With the defaults, 3
// phones allow 1.0, 4 allow 1.5, and 5 or more allow 2.0.
double NearMissSettings::closeFor(size_t phones) const {
    return phones >= longerWordPhones ? closeForLongerWords
           : phones >= longWordPhones ? closeForLongWords
                                      : closeForShortWords;
}

std::string NearMissSettings::ToString() const {
    std::ostringstream out;
    out << "lexicon.same_kind_cost = " << sameKindCost
        << "\nlexicon.close_for_short_words = " << closeForShortWords
        << "\nlexicon.long_word_phones = " << longWordPhones
        << "\nlexicon.close_for_long_words = " << closeForLongWords
        << "\nlexicon.longer_word_phones = " << longerWordPhones
        << "\nlexicon.close_for_longer_words = " << closeForLongerWords
        << "\nlexicon.most_words_with_near_misses = " << mostWordsWithNearMisses << '\n';
    return out.str();
}

double phoneDistance(const std::string& a, const std::string& b, const NearMissSettings& settings) {
    return distance(phonesOf(a), phonesOf(b), settings.sameKindCost);
}

std::map<std::string, std::vector<NearMiss>>
findNearMisses(const std::map<std::string, std::vector<std::string>>& commandWords,
               const PronunciationTable& candidates, const NearMissSettings& settings) {
    // Pronunciations are matched here as whole strings, so both sides must be spaced alike. The
    // targets keep pointers to the keys of commandWords, which must outlive them.
    std::set<std::string> taken;
    std::vector<std::pair<const std::string*, std::vector<Phones>>> targets;
    for (const auto& [word, pronunciations] : commandWords) {
        taken.insert(pronunciations.begin(), pronunciations.end());
        std::vector<Phones> phones;
        for (const std::string& p : pronunciations)
            phones.push_back(phonesOf(p));
        targets.emplace_back(&word, std::move(phones));
    }
    std::map<std::string, std::vector<NearMiss>> found;
    for (const auto& [word, candidatePronunciations] : candidates) {
        // One shared pronunciation rules out the whole candidate, including its other
        // pronunciations.
        if (std::any_of(candidatePronunciations.begin(), candidatePronunciations.end(),
                        [&](const std::string& p) { return taken.count(p) > 0; }))
            continue;
        std::vector<Phones> phones;
        for (const std::string& candidate : candidatePronunciations)
            phones.push_back(phonesOf(candidate));
        for (const auto& [commandWord, commandPhones] : targets) {
            // Stops at the first pronunciation close to the command word, so a candidate is listed
            // at most once for each command word, though it may appear under several. A command
            // word with no near miss gets no key in the result.
            for (size_t i = 0; i < phones.size(); ++i) {
                if (std::any_of(commandPhones.begin(), commandPhones.end(),
                                [&](const Phones& target) { return close(target, phones[i], settings); })) {
                    found[*commandWord].push_back({word, candidatePronunciations[i]});
                    break;
                }
            }
        }
    }
    return found;
}

} // namespace orvane::speech
