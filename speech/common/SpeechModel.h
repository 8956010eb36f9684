#pragma once

#include <string>
#include <vector>

namespace orvane::speech {

// Where the acoustic model and the pronouncing dictionary live (Debian's pocketsphinx-en-us), and the
// most common English words that near misses of command words come from (Debian's scowl).
struct SpeechModel {
    std::string acousticModel = "/usr/share/pocketsphinx/model/en-us/en-us";
    std::string dictionary = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";
    std::vector<std::string> commonWords = {"/usr/share/dict/scowl/english-words.10",
                                            "/usr/share/dict/scowl/english-words.20"};
};

} // namespace orvane::speech
