#pragma once

#include "SpeechError.h"

#include <charconv>
#include <string>

namespace orvane::speech {

// A setting's value given as text (name=value), read into its field: the whole text as one number of the
// field's type, or an error naming the setting. "1.5x" or "2.0" for a whole number is no value.
template <typename Number>
void readSettingValue(const std::string& name, const std::string& value, Number& field) {
    Number parsed{};
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (value.empty() || error != std::errc() || end != value.data() + value.size())
        throw SpeechError(name + " must be a number, not \"" + value + "\"");
    field = parsed;
}

} // namespace orvane::speech
