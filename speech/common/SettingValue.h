#pragma once

#include "SpeechError.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::speech {

// The whole text as one number of the type, or nullopt: "1.5x", "" or "2.0" for a whole number is none.
template <typename Number> std::optional<Number> parsedNumber(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A setting's value given as text (name=value), read into its field (parsedNumber), or an error naming
// the setting.
template <typename Number>
void readSettingValue(const std::string& name, const std::string& value, Number& field) {
    const std::optional<Number> parsed = parsedNumber<Number>(value);
    if (!parsed)
        throw SpeechError(name + " must be a number, not \"" + value + "\"");
    field = *parsed;
}

} // namespace orvane::speech
