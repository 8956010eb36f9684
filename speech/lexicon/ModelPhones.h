#pragma once

#include <array>
#include <string_view>

namespace orvane::speech {

// The 39 phones of the acoustic model, and for each the kinds it belongs to (a bit each). Phones of one
// kind are easily heard one for another: stops, fricatives and affricates, nasals, liquids and glides,
// and vowels (ER is both a vowel and a liquid).
enum PhoneKind : unsigned { kStop = 1, kFricative = 2, kNasal = 4, kLiquid = 8, kVowel = 16 };

struct ModelPhone {
    std::string_view phone;
    unsigned kinds;
};

constexpr std::array<ModelPhone, 39> kModelPhones{{
    {"AA", kVowel},    {"AE", kVowel},     {"AH", kVowel},     {"AO", kVowel},
    {"AW", kVowel},    {"AY", kVowel},     {"B", kStop},       {"CH", kFricative},
    {"D", kStop},      {"DH", kFricative}, {"EH", kVowel},     {"ER", kVowel | kLiquid},
    {"EY", kVowel},    {"F", kFricative},  {"G", kStop},       {"HH", kFricative},
    {"IH", kVowel},    {"IY", kVowel},     {"JH", kFricative}, {"K", kStop},
    {"L", kLiquid},    {"M", kNasal},      {"N", kNasal},      {"NG", kNasal},
    {"OW", kVowel},    {"OY", kVowel},     {"P", kStop},       {"R", kLiquid},
    {"S", kFricative}, {"SH", kFricative}, {"T", kStop},       {"TH", kFricative},
    {"UH", kVowel},    {"UW", kVowel},     {"V", kFricative},  {"W", kLiquid},
    {"Y", kLiquid},    {"Z", kFricative},  {"ZH", kFricative},
}};

} // namespace orvane::speech
