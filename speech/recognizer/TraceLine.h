#pragma once

#include "UtteranceRecognizer.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvane::speech {

// A trace line: an utterance's start and end in seconds, "accept" or "reject", and then the recognizer's
// evidence, tab-separated key=value cells. Whatever the family, orvane-hear writes it, its replay and the
// benchmark read it, through these.
std::string traceLine(double startSeconds, double endSeconds, const UtteranceVerdict& verdict);

struct TracedUtterance {
    std::string start; // as printed
    std::string end;
    bool accepted = false;
    TraceCells evidence;
};
// The utterance of one line of a trace; nullopt for a line that is none (a diagnostic).
std::optional<TracedUtterance> tracedUtterance(std::string_view line);

// A cell's value, and a cell's value read as a number; each throws SpeechError naming the key when the
// cell is missing or no number.
std::string_view cellValue(const TraceCells& cells, std::string_view key);
template <typename Number> Number cellNumber(const TraceCells& cells, std::string_view key);

} // namespace orvane::speech
