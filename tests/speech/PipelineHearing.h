#pragma once

// The engine's recognizer over audio the tests make, as the program hears it.

#include "RecognitionPipeline.h"
#include "SpeechAudio.h"
#include "TestModel.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace orvane::speech::testing {

// The phrases (as the command file wrote them) that the pipeline reports for the audio, at the program's
// setting, fed in small chunks like capture does.
inline std::vector<QString> hear(const QString& commandFile, const std::vector<int16_t>& audio) {
    const std::unique_ptr<RecognitionPipeline> heardBy = pipelineFor(commandFile);
    RecognitionPipeline& pipeline = *heardBy;
    std::vector<QString> heard;
    const auto collect = [&](const std::vector<RecognizedPhrase>& phrases) {
        for (const RecognizedPhrase& p : phrases)
            heard.push_back(p.text);
    };
    for (size_t i = 0; i < audio.size(); i += 320)
        collect(pipeline.process(
            std::span<const int16_t>(audio.data() + i, std::min<size_t>(320, audio.size() - i))));
    collect(pipeline.finish());
    return heard;
}

} // namespace orvane::speech::testing
