/*
 * Decides where one call from a page goes: to a plug-in, to the program's own commands, or
 * nowhere. The page address is first classified as local or remote, that origin goes into the
 * permission lookup, and the rules found there, together with the form of the name, pick the
 * outcome.
 */
#include "context/call_gate.h"

namespace quoll::context {

Origin classify_page(std::string_view page_url)
{
    size_t scheme_end = page_url.find(':');
    if (scheme_end == std::string_view::npos || page_url.substr(0, scheme_end) != APP_SCHEME
        || page_url.substr(scheme_end, 3) != "://")
        return Origin::remote(std::string(page_url));
    std::string_view rest = page_url.substr(scheme_end + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // Credentials or a port make it another address than the app's own.
    if (authority != APP_HOST)
        return Origin::remote(std::string(page_url));
    return Origin::local();
}

GateDecision pass_gate(const WindowPermissions& permissions, std::string_view name, std::string_view window,
    std::string_view webview, std::string_view page_url)
{
    Origin origin = classify_page(page_url);
    auto rules = permissions.check_call(name, window, webview, origin);
    auto refuse = [&] { return Refusal { "Command " + std::string(name) + " not allowed by ACL" }; };

    if (name.starts_with("plugin:")) {
        if (rules.empty())
            return refuse();
        std::string_view rest = name.substr(7);
        size_t bar = rest.find('|');
        std::string plugin(rest.substr(0, bar));
        std::string command;
        // "plugin:a|b|c" gives plug-in "a" and command "b"; without a bar the command stays empty.
        if (bar != std::string_view::npos) {
            std::string_view after = rest.substr(bar + 1);
            command = std::string(after.substr(0, after.find('|')));
        }
        return PluginCall { std::move(plugin), std::move(command), std::move(rules) };
    }
    // A remote page needs a rule in every case, a local one only when own commands are checked.
    bool needs_rule = origin.kind == Origin::Kind::Remote || permissions.checks_own_commands();
    if (needs_rule && rules.empty())
        return refuse();
    return OwnCall { std::string(name) };
}

}
