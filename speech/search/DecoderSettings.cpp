/*
 * Writes the decoder's tunables as text, one "name = value" line for each setting listed here,
 * followed by the near-miss settings' own text.
 */
#include "DecoderSettings.h"

#include <sstream>

namespace orvane::speech {

std::string DecoderSettings::ToString() const {
    std::ostringstream out;
    // The stream's default format keeps six significant digits, so values that differ only beyond
    // those print alike. Beams go out as states, phones, words: the default garbage beams read
    // "1e-48 1e-48 7e-29".
    out << "decoder.silence_probability = " << grammar.silenceProbability << '\n'
        << "decoder.garbage_word_probability = " << grammar.garbageWordProbability << '\n'
        << "decoder.beginning_probability = " << grammar.beginningProbability << '\n'
        << "decoder.command_beams = " << commandBeams.states << ' ' << commandBeams.phones << ' '
        << commandBeams.words << '\n'
        << "decoder.garbage_beams = " << garbageBeams.states << ' ' << garbageBeams.phones << ' '
        << garbageBeams.words << '\n'
        << "decoder.beginning_unsaid_frames = " << beginningUnsaidFrames << '\n'
        << "decoder.most_beginnings = " << mostBeginnings << '\n'
        << "decoder.dither_seed = " << ditherSeed << '\n'
        << "decoder.room_mean_memory_frames = " << roomMean.memoryFrames << '\n'
        << "decoder.room_mean_prior_frames = " << roomMean.priorFrames << '\n'
        << nearMisses.ToString();
    return out.str();
}

} // namespace orvane::speech
