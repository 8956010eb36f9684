#pragma once

namespace orvane::speech {

// The recognizer's rejection setting runs from 0, where the likeliest command of every utterance is
// reported, to the strictest. The window sets the default, which the recognizer's decision settings also
// start from; what each setting demands is the decision's of the model family.
inline constexpr int kStrictestSetting = 100;
inline constexpr int kDefaultSetting = 99;

} // namespace orvane::speech
