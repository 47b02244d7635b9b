/*
 * Keeps the values in a map behind one mutex, which each method that touches the map holds until
 * it returns. The get, set and remove calls look at the failing switch first and return the error
 * before reaching the map. The helpers put, value_of and size ignore the switch, so a test can
 * fill and inspect the store even while it is failing.
 */
#pragma once

// An in-memory secret store for the workspace operations' tests: values by
// reference, safe to share between threads, with a switch that makes every
// call fail the way a locked vault does.

#include "store/secrets/secret_access.h"

#include <map>
#include <mutex>
#include <string>

namespace quoll::test {

class MemorySecrets final : public store::SecretAccess {
public:
    std::expected<std::optional<std::string>, secrets::SecretError> get(std::string_view reference) override
    {
        std::lock_guard lock(m_mutex);
        if (failing)
            return std::unexpected(secrets::SecretError::unavailable("the vault is locked"));
        auto found = m_values.find(reference);
        // An unknown reference is a success with an empty optional, which keeps it apart from a
        // failing store and from a stored empty string.
        if (found == m_values.end())
            return std::optional<std::string>();
        return std::optional<std::string>(found->second);
    }

    std::expected<void, secrets::SecretError> set(std::string_view reference, std::string value) override
    {
        std::lock_guard lock(m_mutex);
        if (failing)
            return std::unexpected(secrets::SecretError::unavailable("the vault is locked"));
        m_values.insert_or_assign(std::string(reference), std::move(value));
        return {};
    }

    std::expected<void, secrets::SecretError> remove(std::string_view reference) override
    {
        std::lock_guard lock(m_mutex);
        if (failing)
            return std::unexpected(secrets::SecretError::unavailable("the vault is locked"));
        auto found = m_values.find(reference);
        // Removing an unknown reference succeeds too, so a repeated removal does no harm.
        if (found != m_values.end())
            m_values.erase(found);
        return {};
    }

    bool has_var_token(std::string_view text) const override
    {
        auto open = text.find("{{");
        // The closing braces are searched for after the opening pair: "{{}}" counts as a token,
        // "}} {{" does not.
        return open != std::string_view::npos && text.find("}}", open + 2) != std::string_view::npos;
    }

    // The value under `reference`, or "<none>".
    std::string value_of(std::string_view reference) const
    {
        std::lock_guard lock(m_mutex);
        auto found = m_values.find(reference);
        return found == m_values.end() ? std::string("<none>") : found->second;
    }

    void put(std::string reference, std::string value)
    {
        std::lock_guard lock(m_mutex);
        m_values.insert_or_assign(std::move(reference), std::move(value));
    }

    size_t size() const
    {
        std::lock_guard lock(m_mutex);
        return m_values.size();
    }

    // Stored values survive while this is true and can be read again once it is false.
    bool failing = false;

private:
    mutable std::mutex m_mutex;
    // The transparent comparator lets find take a string_view; with the default one those lookups
    // would not compile.
    std::map<std::string, std::string, std::less<>> m_values;
};

}
