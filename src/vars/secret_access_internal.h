#pragma once

#include "vars/secret_access.h"
#include "vars/secrets_internal.h"

// The workspace store's access over given sources; the process-wide one
// passes the process's vault cell and the former identity's service name.
namespace quoll::secrets {

class SourcesAccess final : public store::SecretAccess {
public:
    explicit SourcesAccess(Sources& sources)
        : m_sources(sources)
    {
    }

    [[nodiscard]] std::expected<std::optional<std::string>, SecretError> get(std::string_view reference) override;
    [[nodiscard]] std::expected<void, SecretError> set(std::string_view reference, std::string value) override;
    [[nodiscard]] std::expected<void, SecretError> remove(std::string_view reference) override;
    [[nodiscard]] bool has_var_token(std::string_view text) const override;

private:
    Sources& m_sources;
};

}
