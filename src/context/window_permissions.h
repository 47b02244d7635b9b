#pragma once

// Which of the shell's plug-in commands the front end may call, from which
// window and from which pages, and the values the opener may act on. Built
// once from constants; read-only afterwards.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::context {

// Where a call comes from: one of the program's own pages, or any other page
// with its address.
struct Origin {
    enum class Kind {
        Local,
        Remote,
    };
    Kind kind = Kind::Local;
    std::string url;

    [[nodiscard]] static Origin local() { return { Kind::Local, {} }; }
    [[nodiscard]] static Origin remote(std::string url) { return { Kind::Remote, std::move(url) }; }
};

struct AllowedCommand {
    // Local rules only here: the program grants nothing to remote pages.
    Origin::Kind context = Origin::Kind::Local;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::optional<unsigned long long> scope_ref;

    bool operator==(const AllowedCommand&) const = default;
};

// A URL-scope value of the opener: the whole address must match `url`
// (glob); an entry without `app` matches only calls that name no program.
struct UrlScope {
    std::string url;
    std::optional<std::string> app;
};

struct CommandScope {
    std::vector<UrlScope> allow;
    std::vector<UrlScope> deny;
};

// Whole-text glob match, case-sensitive; "*" matches any run of characters,
// "/" included.
[[nodiscard]] bool glob_matches(std::string_view pattern, std::string_view text);

class WindowPermissions {
public:
    // The program's one grant: 108 plug-in commands for the window "main"
    // from local pages; the opener may open "mailto:", "tel:", "http://" and
    // "https://" addresses; nothing denied.
    [[nodiscard]] static WindowPermissions program_grant();

    // The command's rules that admit the call, as copies; none when it is
    // denied, unknown, or no rule matches.
    [[nodiscard]] std::vector<AllowedCommand> check_call(std::string_view command, std::string_view window,
        std::string_view webview, const Origin& origin) const;
    [[nodiscard]] const CommandScope* global_scope(std::string_view plugin) const;
    [[nodiscard]] const CommandScope* command_scope(unsigned long long reference) const;
    [[nodiscard]] bool checks_own_commands() const { return m_checks_own_commands; }
    [[nodiscard]] const std::map<std::string, std::vector<AllowedCommand>, std::less<>>& allowed() const
    {
        return m_allowed;
    }

private:
    std::map<std::string, std::vector<AllowedCommand>, std::less<>> m_allowed;
    std::map<std::string, std::vector<AllowedCommand>, std::less<>> m_denied;
    std::map<unsigned long long, CommandScope> m_command_scopes;
    std::map<std::string, CommandScope, std::less<>> m_global_scopes;
    bool m_checks_own_commands = false;
};

// The opener's check for open_url: the address must match an allowed entry
// of the scopes and no denied one; otherwise "Not allowed to open url {}"
// (+ " with {}" when a program was named).
[[nodiscard]] std::optional<std::string> refuse_open_url(const std::vector<const CommandScope*>& scopes,
    std::string_view url, const std::optional<std::string>& app);

}
