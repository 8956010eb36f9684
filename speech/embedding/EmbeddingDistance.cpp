/*
 * Measures how far apart two sequences of vectors are. dtwDistance fills a cost table row by row,
 * asking cosineDistance for the cost of aligning one row of each, and keeps two rows of the table
 * at a time.
 */
#include "EmbeddingDistance.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace orvane::speech {

double cosineDistance(std::span<const float> a, std::span<const float> b) {
    if (a.size() != b.size())
        throw std::invalid_argument("cosine distance of vectors of different lengths");
    double dot = 0, normA = 0, normB = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        dot += double(a[i]) * b[i];
        normA += double(a[i]) * a[i];
        normB += double(b[i]) * b[i];
    }
    if (normA == 0 || normB == 0)
        return 1.0;
    return 1.0 - dot / std::sqrt(normA * normB);
}

double dtwDistance(const FrameMatrix& a, const FrameMatrix& b) {
    constexpr double kUnreached = std::numeric_limits<double>::infinity();
    if (a.rows == 0 || b.rows == 0)
        return kUnreached;
    // Two rows of the cost table: the previous row of a against every row of b, and the current one.
    std::vector<double> previous(static_cast<size_t>(b.rows) + 1, kUnreached);
    std::vector<double> current(previous.size(), kUnreached);
    previous[0] = 0;
    for (int i = 0; i < a.rows; ++i) {
        // After the first swap this row holds the 0 of the start corner; left there, it would let
        // a path begin at a later row of a.
        current[0] = kUnreached;
        for (int j = 0; j < b.rows; ++j) {
            const double d = cosineDistance(a.row(i), b.row(j));
            const auto k = static_cast<size_t>(j) + 1;
            // Rows at distances 0.2 and 0.4 from a single row of a cost 2 * 0.2, then 0.4 more:
            // 0.8, over 1 + 2 rows, is 0.27.
            current[k] = std::min({previous[k - 1] + 2 * d, previous[k] + d, current[k - 1] + d});
        }
        std::swap(previous, current);
        previous[0] = kUnreached;
    }
    return previous.back() / (a.rows + b.rows);
}

} // namespace orvane::speech
