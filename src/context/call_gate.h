#pragma once

// The decision for one call from the front end, taken after the shell has
// checked the key it placed in its own pages: where the calling page comes
// from, whether a rule admits the call, and where the call goes.

#include "context/window_permissions.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quoll::context {

// The scheme and host under which the shell serves the embedded front end.
inline constexpr std::string_view APP_SCHEME = "quoll";
inline constexpr std::string_view APP_HOST = "localhost";
inline constexpr std::string_view APP_ORIGIN = "quoll://localhost";

// Local when the address has the app's scheme and host; every other page,
// and an address that does not parse, is remote.
[[nodiscard]] Origin classify_page(std::string_view page_url);

struct PluginCall {
    std::string plugin;
    std::string command;
    std::vector<AllowedCommand> rules;
};

struct OwnCall {
    std::string name;
};

struct Refusal {
    std::string text;
};

using GateDecision = std::variant<PluginCall, OwnCall, Refusal>;

// "plugin:<plug-in>|<command>" goes to the plug-in when a rule admits it;
// any other name goes to the command table when the page is local (or when
// rules are checked for own commands and one admits it). Refused:
// "Command {} not allowed by ACL" with the name as called.
[[nodiscard]] GateDecision pass_gate(const WindowPermissions& permissions, std::string_view name,
    std::string_view window, std::string_view webview, std::string_view page_url);

}
