/*
 * Answers whether a call may run, from tables held in memory. WindowPermissions::program_grant
 * expands a constant list into one rule per command, keyed "plugin:<plugin>|<command>", and adds
 * the address patterns for the opener. check_call looks a command up by that key, the deny table
 * first, and returns the rules that admit the caller. Addresses are judged apart from that:
 * refuse_open_url works on whatever scopes its caller passes in, such as those that global_scope
 * and command_scope find. Window labels and addresses both go through glob_matches.
 */
#include "context/window_permissions.h"

#include "context/window_settings.h"

#include <array>
#include <initializer_list>

namespace quoll::context {

// For "*ab" against "aab", the star first takes nothing and "a" matches, but "b" meets the second
// "a". The star then takes one character, matching restarts at index 1, and "ab" fits to the end.
// An empty pattern matches only an empty text.
bool glob_matches(std::string_view pattern, std::string_view text)
{
    // Iterative match with one backtrack point per "*": linear in practice
    // and never recursive, whatever the page sends.
    size_t p = 0;
    size_t t = 0;
    size_t star = std::string_view::npos;
    size_t resume = 0;
    while (t < text.size()) {
        // Tested before the literal comparison, so a star in the pattern stays a wildcard even
        // where the text holds a star too.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
            continue;
        }
        if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
            continue;
        }
        if (star == std::string_view::npos)
            return false;
        // Let the latest star take one more character and retry what follows it. Earlier stars
        // need no retry, because the latest one can absorb whatever they would have.
        p = star + 1;
        t = ++resume;
    }
    // Stars left over may match nothing, so "mailto:*" also accepts the bare "mailto:".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

namespace {

// Holds only references to its texts and list; the arrays behind them live as long as the static
// table below.
struct PluginCommands {
    std::string_view plugin;
    std::initializer_list<std::string_view> commands;
};

}

// The resolved grant, by plug-in.
static const std::array<PluginCommands, 14>& granted_commands()
{
    // The size is written out by hand: a new plug-in needs a higher count here and in the return
    // type, while too high a count would leave entries with an empty name.
    static const std::array<PluginCommands, 14> granted { {
        { "app",
            { "bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
                "version", "shell_version" } },
        { "clipboard-manager", { "write_text" } },
        { "dialog", { "message", "open", "save" } },
        { "event", { "emit", "emit_to", "listen", "unlisten" } },
        { "image", { "from_bytes", "from_path", "new", "rgba", "size" } },
        { "menu",
            { "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text" } },
        { "opener", { "open_url", "reveal_item_in_dir" } },
        { "path",
            { "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                "resolve_directory" } },
        { "process", { "exit", "restart" } },
        { "resources", { "close" } },
        { "tray",
            { "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                "set_visible" } },
        { "updater", { "check", "download", "download_and_install", "install" } },
        { "webview", { "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size" } },
        { "window",
            { "activity_name", "available_monitors", "current_monitor", "cursor_position", "destroy",
                "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
                "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable",
                "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "set_theme",
                "set_title", "show", "theme", "title" } },
    } };
    return granted;
}

WindowPermissions WindowPermissions::program_grant()
{
    WindowPermissions permissions;
    // One rule serves every command. Its webview list is empty and it refers to no command scope,
    // so admission rests on the window label and the origin.
    const AllowedCommand rule { Origin::Kind::Local, { std::string(MAIN_WINDOW_LABEL) }, {}, std::nullopt };
    for (const auto& [plugin, commands] : granted_commands()) {
        // Builds keys such as "plugin:dialog|open". Assignment replaces, so a command listed twice
        // would still have one rule.
        for (auto command : commands)
            permissions.m_allowed["plugin:" + std::string(plugin) + "|" + std::string(command)] = { rule };
    }
    CommandScope opener;
    for (std::string_view pattern : { "mailto:*", "tel:*", "http://*", "https://*" })
        opener.allow.push_back({ std::string(pattern), std::nullopt });
    permissions.m_global_scopes.emplace("opener", std::move(opener));
    return permissions;
}

static bool context_matches(const AllowedCommand& rule, const Origin& origin)
{
    // Remote rules would carry a URL pattern; the program has none.
    return rule.context == origin.kind && origin.kind == Origin::Kind::Local;
}

// An empty pattern list matches no label; it does not mean "any label".
static bool any_matches(const std::vector<std::string>& patterns, std::string_view label)
{
    for (const auto& pattern : patterns) {
        if (glob_matches(pattern, label))
            return true;
    }
    return false;
}

// An empty result means refusal. With the program's grant, "plugin:dialog|open" from a local page
// in window "main" yields one rule, and the same call from another window or a remote page yields
// none.
std::vector<AllowedCommand> WindowPermissions::check_call(std::string_view command, std::string_view window,
    std::string_view webview, const Origin& origin) const
{
    // A denial looks only at the origin, not at the window or webview labels, and overrides every
    // allow rule for the command.
    if (auto denied = m_denied.find(command); denied != m_denied.end()) {
        for (const auto& rule : denied->second) {
            if (context_matches(rule, origin))
                return {};
        }
    }
    auto allowed = m_allowed.find(command);
    if (allowed == m_allowed.end())
        return {};
    std::vector<AllowedCommand> matched;
    for (const auto& rule : allowed->second) {
        // Either label is enough: a rule that names the window admits every webview in it.
        if (context_matches(rule, origin) && (any_matches(rule.webviews, webview) || any_matches(rule.windows, window)))
            matched.push_back(rule);
    }
    return matched;
}

// Null means the plug-in has no scope. The pointer leads into this object's map, so it must not
// outlive the object.
const CommandScope* WindowPermissions::global_scope(std::string_view plugin) const
{
    auto found = m_global_scopes.find(plugin);
    return found == m_global_scopes.end() ? nullptr : &found->second;
}

// program_grant registers no command scopes, so on its result this gives null for every reference.
const CommandScope* WindowPermissions::command_scope(unsigned long long reference) const
{
    auto found = m_command_scopes.find(reference);
    return found == m_command_scopes.end() ? nullptr : &found->second;
}

static bool scope_matches(const UrlScope& entry, std::string_view url, const std::optional<std::string>& app)
{
    // The program name is compared exactly, not as a pattern, and two absent names count as equal.
    return glob_matches(entry.url, url) && entry.app == app;
}

// Returns nothing when the address may be opened, and the refusal text otherwise. The scope
// pointers are dereferenced unchecked, so a null from global_scope or command_scope must be left
// out of the list. An empty list refuses every address.
std::optional<std::string> refuse_open_url(const std::vector<const CommandScope*>& scopes, std::string_view url,
    const std::optional<std::string>& app)
{
    std::string refusal = "Not allowed to open url " + std::string(url);
    if (app)
        refusal += " with " + *app;
    // Denials in all scopes are checked before any allowance, so the order of the scopes cannot
    // change the outcome.
    for (const CommandScope* scope : scopes) {
        for (const auto& entry : scope->deny) {
            if (scope_matches(entry, url, app))
                return refusal;
        }
    }
    for (const CommandScope* scope : scopes) {
        for (const auto& entry : scope->allow) {
            if (scope_matches(entry, url, app))
                return std::nullopt;
        }
    }
    return refusal;
}

}
