#pragma once

// Sets environment variables for the life of a test and restores the earlier
// values (or their absence) afterwards.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quoll::test {

class EnvironmentVariables {
public:
    EnvironmentVariables() = default;
    EnvironmentVariables(const EnvironmentVariables&) = delete;
    EnvironmentVariables& operator=(const EnvironmentVariables&) = delete;
    ~EnvironmentVariables()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

    // nullopt unsets the variable.
    void set(const std::string& name, const std::optional<std::string>& value)
    {
        const char* earlier = std::getenv(name.c_str());
        m_saved.emplace_back(name, earlier ? std::optional<std::string>(earlier) : std::nullopt);
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

}
