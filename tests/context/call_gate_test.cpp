/*
 * Checks who may call which command. pass_gate takes the grant, a command name, two labels and the
 * page address, and returns an own call, a plug-in call or a refusal. Plug-in commands need an
 * entry in the grant for the main window and a local page; the program's own commands need the
 * local page. Later tests cover the scope that limits which addresses the opener may open, and the
 * glob matching of patterns.
 */
#include "context/call_gate.h"

#include <gtest/gtest.h>

namespace quoll::context {
namespace {

std::string refusal_of(const GateDecision& decision)
{
    // Gives an empty text for a decision that let the call through, so a wrong pass shows up as a
    // mismatch and not as a crash.
    auto* refusal = std::get_if<Refusal>(&decision);
    return refusal ? refusal->text : "";
}

const WindowPermissions& grant()
{
    // Built once and kept for the whole run, so references and scope pointers taken from it stay
    // valid in the tests.
    static const WindowPermissions permissions = WindowPermissions::program_grant();
    return permissions;
}

TEST(CallGate, EveryGrantedPluginCommandPassesForMainFromALocalPage)
{
    ASSERT_EQ(grant().allowed().size(), 108u);
    for (const auto& [name, rules] : grant().allowed()) {
        SCOPED_TRACE(name);
        ASSERT_EQ(rules.size(), 1u);
        EXPECT_EQ(rules.front(), (AllowedCommand { Origin::Kind::Local, { "main" }, {}, std::nullopt }));
        auto decision = pass_gate(grant(), name, "main", "main", "quoll://localhost/index.html");
        auto* call = std::get_if<PluginCall>(&decision);
        ASSERT_TRUE(call);
        // Putting the two parts together again must give the granted name, which shows that the
        // split lost nothing.
        EXPECT_EQ("plugin:" + call->plugin + "|" + call->command, name);
        EXPECT_EQ(call->rules, rules);
    }
}

TEST(CallGate, PluginCommandsAreRefusedOutsideTheGrant)
{
    struct Case {
        const char* name;
        const char* command;
        const char* window;
        const char* page;
    };
    // The message is the same whether the window, the page or the command causes the refusal. Host
    // comparison is exact: an added port or user part makes localhost another origin, and an empty
    // address counts as not local.
    const Case cases[] = {
        { "another window", "plugin:window|set_title", "settings", "quoll://localhost/" },
        { "label differing in case", "plugin:window|set_title", "Main", "quoll://localhost/" },
        { "label beginning with main", "plugin:window|set_title", "main2", "quoll://localhost/" },
        { "loopback http page", "plugin:window|show", "main", "http://127.0.0.1:8080/index.html" },
        { "another host of the app's scheme", "plugin:window|show", "main", "quoll://evil/index.html" },
        { "the app's host with a port", "plugin:window|show", "main", "quoll://localhost:81/" },
        { "the app's host with credentials", "plugin:window|show", "main", "quoll://user@localhost/" },
        { "no committed page yet", "plugin:window|show", "main", "" },
        { "window close", "plugin:window|close", "main", "quoll://localhost/" },
        { "window hide", "plugin:window|hide", "main", "quoll://localhost/" },
        { "window maximize", "plugin:window|maximize", "main", "quoll://localhost/" },
        { "window set_size", "plugin:window|set_size", "main", "quoll://localhost/" },
        { "clipboard read_text", "plugin:clipboard-manager|read_text", "main", "quoll://localhost/" },
        { "clipboard clear", "plugin:clipboard-manager|clear", "main", "quoll://localhost/" },
        { "dialog ask", "plugin:dialog|ask", "main", "quoll://localhost/" },
        { "opener open_path", "plugin:opener|open_path", "main", "quoll://localhost/" },
        { "no bar", "plugin:window", "main", "quoll://localhost/" },
        { "unknown plug-in", "plugin:shell|execute", "main", "quoll://localhost/" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal_of(pass_gate(grant(), c.command, c.window, c.window, c.page)),
            "Command " + std::string(c.command) + " not allowed by ACL");
    }
}

TEST(CallGate, OwnCommandsPassFromLocalPagesOnly)
{
    // ping is not a plug-in name, so it has no entry in the grant and passes without one. The
    // slash after the host may be missing.
    for (const char* page : { "quoll://localhost/", "quoll://localhost", "quoll://localhost/settings?x#y" }) {
        SCOPED_TRACE(page);
        auto decision = pass_gate(grant(), "ping", "main", "main", page);
        ASSERT_TRUE(std::holds_alternative<OwnCall>(decision));
        EXPECT_EQ(std::get<OwnCall>(decision).name, "ping");
    }
    for (const char* page : { "http://127.0.0.1:5173/", "https://example.com/", "file:///tmp/x.html", "about:blank",
             "QUOLL://localhost/" }) {
        SCOPED_TRACE(page);
        EXPECT_EQ(refusal_of(pass_gate(grant(), "open_workspace", "main", "main", page)),
            "Command open_workspace not allowed by ACL");
    }
}

TEST(CallGate, PluginAndCommandNamesSplitAtTheBars)
{
    auto decision = pass_gate(grant(), "plugin:clipboard-manager|write_text", "main", "main", "quoll://localhost/");
    ASSERT_TRUE(std::holds_alternative<PluginCall>(decision));
    EXPECT_EQ(std::get<PluginCall>(decision).plugin, "clipboard-manager");
    EXPECT_EQ(std::get<PluginCall>(decision).command, "write_text");
}

TEST(WindowPermissions, OnlyTheOpenerHasAScopeAndNothingIsDenied)
{
    EXPECT_FALSE(grant().global_scope("window"));
    EXPECT_FALSE(grant().command_scope(0));
    EXPECT_FALSE(grant().checks_own_commands());
    const CommandScope* opener = grant().global_scope("opener");
    ASSERT_TRUE(opener);
    ASSERT_EQ(opener->allow.size(), 4u);
    EXPECT_EQ(opener->allow[0].url, "mailto:*");
    EXPECT_EQ(opener->allow[3].url, "https://*");
    EXPECT_TRUE(opener->deny.empty());
}

TEST(WindowPermissions, TheOpenerOpensOnlyTheAllowedAddresses)
{
    std::vector<const CommandScope*> scopes { grant().global_scope("opener") };
    struct Case {
        const char* url;
        std::optional<std::string> app;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        { "mailto:someone@example.com", std::nullopt, std::nullopt },
        { "tel:+15550100", std::nullopt, std::nullopt },
        { "http://example.com/a/b?c", std::nullopt, std::nullopt },
        { "https://example.com/", std::nullopt, std::nullopt },
        { "file:///etc/passwd", std::nullopt, "Not allowed to open url file:///etc/passwd" },
        { "ftp://example.com/", std::nullopt, "Not allowed to open url ftp://example.com/" },
        { "HTTPS://example.com/", std::nullopt, "Not allowed to open url HTTPS://example.com/" },
        { "javascript:alert(1)", std::nullopt, "Not allowed to open url javascript:alert(1)" },
        { "https://example.com/", "firefox", "Not allowed to open url https://example.com/ with firefox" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(refuse_open_url(scopes, c.url, c.app), c.refusal);
    }
}

TEST(WindowPermissions, GlobsMatchWholeLabelsWithStarsAcrossSlashes)
{
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    // A star may match nothing, and the pattern has to cover the whole text: a*b*c takes "xx" and
    // "yy" out of axxbyyc but fails once the final c is gone. The last row has no b, so a matcher
    // that retried every way of dividing the text among the stars would run for a very long time
    // before answering false.
    const Case cases[] = {
        { "main", "main", true },
        { "main", "Main", false },
        { "main", "main2", false },
        { "main", "", false },
        { "*", "", true },
        { "http://*", "http://a/b/c", true },
        { "a*b*c", "axxbyyc", true },
        { "a*b*c", "axxbyy", false },
        { "*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
        EXPECT_EQ(glob_matches(c.pattern, c.text), c.matches);
    }
}

}
}
