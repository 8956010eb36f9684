#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::testing {

// Environment variables set (or unset) for a scope: each one touched gets its old value, or none, back.
class ScopedEnvironment {
public:
    // Unsets each of `unset`, then sets each of `set`.
    explicit ScopedEnvironment(const std::vector<std::pair<std::string, std::string>>& set,
                               const std::vector<std::string>& unset = {}) {
        for (const std::string& name : unset) {
            save(name);
            ::unsetenv(name.c_str());
        }
        for (const auto& [name, value] : set) {
            save(name);
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedEnvironment() {
        for (auto saved = saved_.rbegin(); saved != saved_.rend(); ++saved) {
            if (saved->second)
                ::setenv(saved->first.c_str(), saved->second->c_str(), 1);
            else
                ::unsetenv(saved->first.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void save(const std::string& name) {
        const char* value = std::getenv(name.c_str());
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace orvane::testing
