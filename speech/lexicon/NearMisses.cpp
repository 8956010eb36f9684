#include "NearMisses.h"

#include "ModelPhones.h"
#include "SpeechError.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <limits>
#include <string_view>

namespace orvane::speech {

namespace {

constexpr double kPhoneCost = 1.0;
constexpr double kSameKindCost = 0.5;
constexpr double kCloseForShortWords = 1.0;
constexpr double kCloseForLongWords = 1.5;
constexpr size_t kLongWordPhones = 4;
// Words of five phones or more have neighbours two phones away that a speaker is heard saying in their
// place: "except", "accept", "next" and "exiting" for EXIT (a phone added and two vowels changed, a phone
// added and one dropped, or two added). What they cost and buy: docs/recognizer.md, "Why the limits are
// where they are".
constexpr double kCloseForLongerWords = 2.0;
constexpr size_t kLongerWordPhones = 5;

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

double substitutionCost(int a, int b) {
    if (a == b)
        return 0;
    const bool sameKind =
        a != kUnknownPhone && b != kUnknownPhone &&
        (kModelPhones[static_cast<size_t>(a)].kinds & kModelPhones[static_cast<size_t>(b)].kinds) != 0;
    return sameKind ? kSameKindCost : kPhoneCost;
}

// The weighted edit distance, given up as soon as it must exceed `limit` (most candidates are far from
// every command word, and the search over them is part of start-up).
double distance(const Phones& a, const Phones& b, double limit = std::numeric_limits<double>::max()) {
    if (a.size() >= kMostPhones || b.size() >= kMostPhones)
        return a == b ? 0 : std::numeric_limits<double>::max();
    std::array<double, kMostPhones + 1> previous{}, current{};
    for (size_t j = 0; j <= b.size(); ++j)
        previous[j] = kPhoneCost * static_cast<double>(j);
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = kPhoneCost * static_cast<double>(i);
        double best = current[0];
        for (size_t j = 1; j <= b.size(); ++j) {
            current[j] = std::min({previous[j] + kPhoneCost, current[j - 1] + kPhoneCost,
                                   previous[j - 1] + substitutionCost(a[i - 1], b[j - 1])});
            best = std::min(best, current[j]);
        }
        if (best > limit)
            return best;
        std::swap(previous, current);
    }
    return previous[b.size()];
}

bool close(const Phones& target, const Phones& candidate) {
    const double limit = target.size() >= kLongerWordPhones ? kCloseForLongerWords
                         : target.size() >= kLongWordPhones ? kCloseForLongWords
                                                            : kCloseForShortWords;
    const size_t longer = std::max(target.size(), candidate.size());
    const size_t shorter = std::min(target.size(), candidate.size());
    return static_cast<double>(longer - shorter) <= limit && distance(target, candidate, limit) <= limit;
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
            std::transform(line.begin(), line.end(), line.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            words.insert(line);
        }
    }
    return words;
}

double phoneDistance(const std::string& a, const std::string& b) {
    return distance(phonesOf(a), phonesOf(b));
}

std::map<std::string, std::vector<NearMiss>>
findNearMisses(const std::map<std::string, std::vector<std::string>>& commandWords,
               const PronunciationTable& candidates) {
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
        if (std::any_of(candidatePronunciations.begin(), candidatePronunciations.end(),
                        [&](const std::string& p) { return taken.count(p) > 0; }))
            continue;
        std::vector<Phones> phones;
        for (const std::string& candidate : candidatePronunciations)
            phones.push_back(phonesOf(candidate));
        for (const auto& [commandWord, commandPhones] : targets) {
            for (size_t i = 0; i < phones.size(); ++i) {
                if (std::any_of(commandPhones.begin(), commandPhones.end(),
                                [&](const Phones& target) { return close(target, phones[i]); })) {
                    found[*commandWord].push_back({word, candidatePronunciations[i]});
                    break;
                }
            }
        }
    }
    return found;
}

} // namespace orvane::speech
