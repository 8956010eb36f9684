#pragma once

#include <cctype>
#include <string>

namespace orvane::testing {

// A case's description as a test name: letters and digits, the rest underscores.
inline std::string testName(std::string name) {
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

} // namespace orvane::testing
