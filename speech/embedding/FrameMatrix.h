#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace orvane::speech {

// Values per frame of audio, one row per frame in time order: log-mel bands, or embeddings.
struct FrameMatrix {
    int rows = 0;
    int cols = 0;
    std::vector<float> values; // rows x cols, row after row

    FrameMatrix() = default;
    FrameMatrix(int rowCount, int colCount)
        : rows(rowCount), cols(colCount),
          values(static_cast<size_t>(rowCount) * static_cast<size_t>(colCount)) {}

    std::span<const float> row(int r) const {
        return {values.data() + static_cast<size_t>(r) * static_cast<size_t>(cols),
                static_cast<size_t>(cols)};
    }
    std::span<float> row(int r) {
        return {values.data() + static_cast<size_t>(r) * static_cast<size_t>(cols),
                static_cast<size_t>(cols)};
    }
};

} // namespace orvane::speech
