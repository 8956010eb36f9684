#pragma once

#include <charconv>
#include <optional>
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

} // namespace orvane::speech
