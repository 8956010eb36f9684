#pragma once

#include "FrameMatrix.h"

#include <span>

namespace orvane::speech {

// 1 - the cosine of the angle between two vectors: 0 for the same direction, 2 for opposite ones; 1 when
// either is all zeros.
double cosineDistance(std::span<const float> a, std::span<const float> b);

// How far apart two utterances' embeddings are: dynamic time warping with the cosine distance between rows,
// the rows of either free to stretch against the other's. Symmetric steps (a diagonal step counts its
// distance twice, a step along one utterance once), so the total over the path divided by both lengths
// together is the mean distance of the aligned rows, whatever the lengths. Infinite if either is empty.
double dtwDistance(const FrameMatrix& a, const FrameMatrix& b);

} // namespace orvane::speech
