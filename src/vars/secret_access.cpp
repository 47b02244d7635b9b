/*
 * Two adapters put the secret store behind the `store::SecretAccess` interface, one over a given
 * `Sources`, the other over the process's own. Both forward each call unchanged to the free
 * functions of the secret store and to the substitution's token test, so the rules and errors are
 * decided there. Neither keeps a copy of a value.
 */
#include "vars/secret_access.h"

#include "vars/secret_access_internal.h"
#include "vars/secrets.h"
#include "vars/substitute.h"

#include <utility>

namespace quoll::secrets {

std::expected<std::optional<std::string>, SecretError> SourcesAccess::get(std::string_view reference)
{
    // The qualified name is needed: inside the class a plain `get` finds this member and hides the
    // free function.
    return secrets::get(m_sources, reference);
}

std::expected<void, SecretError> SourcesAccess::set(std::string_view reference, std::string value)
{
    return secrets::set(m_sources, reference, std::move(value));
}

std::expected<void, SecretError> SourcesAccess::remove(std::string_view reference)
{
    return secrets::remove(m_sources, reference);
}

bool SourcesAccess::has_var_token(std::string_view text) const
{
    return vars::has_var_token(text);
}

namespace {

// The process-wide access: the public functions, so that it shares their
// sources (and their one vault cell) without naming them.
class ProcessAccess final : public store::SecretAccess {
public:
    [[nodiscard]] std::expected<std::optional<std::string>, SecretError> get(std::string_view reference) override
    {
        return secrets::get(reference);
    }
    [[nodiscard]] std::expected<void, SecretError> set(std::string_view reference, std::string value) override
    {
        return secrets::set(reference, std::move(value));
    }
    [[nodiscard]] std::expected<void, SecretError> remove(std::string_view reference) override
    {
        return secrets::remove(reference);
    }
    [[nodiscard]] bool has_var_token(std::string_view text) const override { return vars::has_var_token(text); }
};

}

store::SecretAccess& store_access()
{
    // Built once, on the first call, even when several threads arrive together.
    static ProcessAccess access;
    return access;
}

}
