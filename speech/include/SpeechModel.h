#pragma once

#include <string>

namespace orvane::speech {

// Where the acoustic model and the pronouncing dictionary live (Debian's pocketsphinx-en-us).
struct SpeechModel {
    std::string acousticModel = "/usr/share/pocketsphinx/model/en-us/en-us";
    std::string dictionary = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";
};

} // namespace orvane::speech
