#pragma once

// What the import benchmarks share: a secret store that refuses every call
// (a secret would fail the run instead of timing a keyring) and one scratch
// folder a program, holding the data folder and the target workspace.

#include "store/secrets/secret_access.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace quoll::bench {

class NoSecrets final : public store::SecretAccess {
public:
    std::expected<std::optional<std::string>, secrets::SecretError> get(std::string_view) override
    {
        return std::unexpected(secrets::SecretError::unavailable("no secret store in the benchmark"));
    }
    std::expected<void, secrets::SecretError> set(std::string_view, std::string) override
    {
        return std::unexpected(secrets::SecretError::unavailable("no secret store in the benchmark"));
    }
    std::expected<void, secrets::SecretError> remove(std::string_view) override
    {
        return std::unexpected(secrets::SecretError::unavailable("no secret store in the benchmark"));
    }
    bool has_var_token(std::string_view text) const override
    {
        auto open = text.find("{{");
        return open != std::string_view::npos && text.find("}}", open + 2) != std::string_view::npos;
    }
};

class Scratch {
public:
    explicit Scratch(const std::string& name)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
        m_base = ::mkdtemp(pattern.data());
        ::setenv("XDG_DATA_HOME", (m_base / "data").c_str(), 1);
    }
    ~Scratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_base, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::filesystem::path& base() const { return m_base; }

private:
    std::filesystem::path m_base;
};

}
