#pragma once

#include "FrameMatrix.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace orvane::speech {

// The speech embedding's log-mel front end, computing what its mel graph does (data/models): frames of
// frameLength() samples every hopLength() samples, without padding (so a frame for every hop while a whole
// frame fits), each windowed and turned into its power spectrum by an FFT, summed into mel bands by the
// graph's mel matrix, in decibels (10 log10 of the power, at least the graph's power floor), and no lower
// than the graph's floor under the largest value of the whole call: a call is one utterance, as the graph
// is run on one clip.
class LogMelFrontEnd {
public:
    // Reads the graph's window, mel matrix and constants from the front end's file. Throws SpeechError
    // naming the file when it is missing or is not such tables.
    explicit LogMelFrontEnd(const std::string& path);
    ~LogMelFrontEnd();
    LogMelFrontEnd(LogMelFrontEnd&&) noexcept;
    LogMelFrontEnd& operator=(LogMelFrontEnd&&) noexcept;

    // One row of bands() decibels per frame; no rows when the audio is shorter than one frame.
    FrameMatrix compute(std::span<const int16_t> samples) const;

    int bands() const;
    int frameLength() const;
    int hopLength() const;
    // How many frames compute() gives for this many samples.
    int framesFor(size_t samples) const;

private:
    struct Tables;
    std::unique_ptr<Tables> tables_;
};

} // namespace orvane::speech
