/*
 * Writes an utterance's verdict as one tab-separated line and reads such a line back. traceLine()
 * and tracedUtterance() must agree on the cell order: start, end, decision, then key=value cells.
 * cellValue() and cellNumber() then look up the evidence by key.
 */
#include "TraceLine.h"

#include "SettingValue.h"
#include "SpeechError.h"

#include <algorithm>
#include <cstdio>

namespace orvane::speech {

namespace {

// The cells are views into the line and live no longer than its text. Empty cells are kept: two
// tabs in a row give an empty cell between them, and an empty line gives one empty cell.
std::vector<std::string_view> tabCells(std::string_view line) {
    std::vector<std::string_view> cells;
    for (size_t from = 0;;) {
        const size_t tab = line.find('\t', from);
        cells.push_back(line.substr(from, tab == std::string_view::npos ? tab : tab - from));
        if (tab == std::string_view::npos)
            return cells;
        from = tab + 1;
    }
}

// A value on one line, in one cell: what a recognizer heard may hold tabs and line ends.
std::string oneCell(std::string value) {
    std::replace_if(
        value.begin(), value.end(), [](char c) { return c == '\t' || c == '\n'; }, ' ');
    return value;
}

} // namespace

std::string traceLine(double startSeconds, double endSeconds, const UtteranceVerdict& verdict) {
    char head[96];
    // Times of 1.5 and 2.25 print as 1.500 and 2.250.
    std::snprintf(head, sizeof head, "%.3f\t%.3f\t%s\tconfidence=%d", startSeconds, endSeconds,
                  verdict.accepted ? "accept" : "reject", verdict.confidence);
    std::string line = head;
    for (const TraceCell& cell : verdict.evidence)
        line += "\t" + cell.key + "=" + oneCell(cell.value);
    return line;
}

std::optional<TracedUtterance> tracedUtterance(std::string_view line) {
    const std::vector<std::string_view> cells = tabCells(line);
    // Decides whether this is an utterance at all; past this point a malformed cell throws instead
    // of being skipped.
    if (cells.size() < 3 || (cells[2] != "accept" && cells[2] != "reject"))
        return std::nullopt;
    // Parsed only as a check; the times are kept as printed.
    for (const std::string_view time : {cells[0], cells[1]})
        if (!parsedNumber<double>(time))
            throw SpeechError(std::string(time) + " is not a time in seconds");
    TracedUtterance traced{std::string(cells[0]), std::string(cells[1]), cells[2] == "accept", {}};
    // Confidence is the first of these cells, so it is read back as evidence.
    for (size_t i = 3; i < cells.size(); ++i) {
        const size_t equals = cells[i].find('=');
        if (equals == std::string_view::npos)
            throw SpeechError("the cell \"" + std::string(cells[i]) + "\" is no key=value");
        traced.evidence.push_back(
            {std::string(cells[i].substr(0, equals)), std::string(cells[i].substr(equals + 1))});
    }
    return traced;
}

// The first cell with the key wins. The view points into the cells, which must outlive it.
std::string_view cellValue(const TraceCells& cells, std::string_view key) {
    for (const TraceCell& cell : cells)
        if (cell.key == key)
            return cell.value;
    throw SpeechError("the trace line has no " + std::string(key) + "= cell");
}

template <typename Number> Number cellNumber(const TraceCells& cells, std::string_view key) {
    const std::string_view text = cellValue(cells, key);
    const std::optional<Number> parsed = parsedNumber<Number>(text);
    if (!parsed)
        throw SpeechError(std::string(key) + "=" + std::string(text) + " is not a number of the trace");
    return *parsed;
}

// The template's body is visible only here, so another number type needs its own line or it will
// not link.
template int cellNumber<int>(const TraceCells&, std::string_view);
template double cellNumber<double>(const TraceCells&, std::string_view);

} // namespace orvane::speech
