/*
 * Keeps an on-or-off setting as one entry of the internal store: turning it on writes a fixed
 * text, turning it off deletes the entry. The overloads without a store argument run the same code
 * on the process-wide store.
 */
#include "vars/cli_secrets.h"

#include "vars/cli_secrets_internal.h"

namespace quoll::cli_secrets {

static constexpr std::string_view SWITCH_ENTRY = "cli.secrets_allowed";
// Any other text, whatever its case, reads as off: only a deliberate "on"
// lets secrets out to the command line.
static constexpr std::string_view ON_TEXT = "true";

std::expected<Switch, std::string> read(secrets::istore::InternalStore& store)
{
    auto text = store.get(SWITCH_ENTRY);
    if (!text)
        return std::unexpected(text.error().message());
    // No entry gives Off, while a failed read has already been returned as an error, so callers
    // can tell the two apart.
    return *text && **text == ON_TEXT ? Switch::On : Switch::Off;
}

std::expected<void, std::string> set_enabled(secrets::istore::InternalStore& store, Switch state)
{
    auto changed = state == Switch::On ? store.set(SWITCH_ENTRY, ON_TEXT) : store.remove(SWITCH_ENTRY);
    if (!changed)
        return std::unexpected("can't save the command-line secrets setting: " + changed.error().message());
    return {};
}

std::expected<Switch, std::string> read()
{
    return read(secrets::istore::prod::store());
}

std::expected<void, std::string> set_enabled(Switch state)
{
    return set_enabled(secrets::istore::prod::store(), state);
}

}
