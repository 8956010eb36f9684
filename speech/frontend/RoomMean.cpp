#include "RoomMean.h"

#include <algorithm>

namespace orvane::speech {

std::vector<float> RoomMean::take(const std::vector<double>& own, int frames) {
    frames = std::max(1, frames);
    if (mean_.empty())
        mean_ = own;
    // A room's mean learnt from one or two utterances is still mostly their phones: it counts for more as it
    // stands for more speech.
    const double prior = static_cast<double>(settings_.priorFrames) * weight_ / settings_.memoryFrames;
    std::vector<float> subtract(own.size());
    for (size_t i = 0; i < own.size(); ++i)
        subtract[i] = static_cast<float>((prior * mean_[i] + frames * own[i]) / (prior + frames));
    for (size_t i = 0; i < own.size(); ++i)
        mean_[i] = (weight_ * mean_[i] + frames * own[i]) / (weight_ + frames);
    weight_ = std::min(settings_.memoryFrames, weight_ + frames);
    return subtract;
}

} // namespace orvane::speech
