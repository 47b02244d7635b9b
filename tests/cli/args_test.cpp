/*
 * These tests pin what parse makes of an argument list, and the exact size and edges of the usage
 * text. A parse gives either the filled options or one error message, and each of the two parser
 * tests covers one of these outcomes.
 */
#include "cli/args.h"
#include "cli/usage.h"

#include <gtest/gtest.h>

using quoll::cli::parse;

namespace {

struct ParseCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* error; // empty: must parse
};

}

TEST(CliParse, ErrorsNameTheBadArgument)
{
    // Messages use the long option name even when the short one was typed: "-e" is reported as
    // "--env".
    const ParseCase cases[] = {
        { "var last", { "--var" }, "--var needs a k=v value" },
        { "var without equals", { "--var", "abc" }, "--var must be k=v, got `abc`" },
        { "workspace last", { "x", "--workspace" }, "--workspace needs a value" },
        { "env last", { "-e" }, "--env needs a value" },
        { "unknown", { "-x" }, "unknown option: -x" },
        { "lone dash", { "-" }, "unknown option: -" },
        { "first error wins", { "-x", "--var" }, "unknown option: -x" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse(c.arguments);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), c.error);
    }
}

TEST(CliParse, ValuesAreTakenAsTheyStand)
{
    // "-w" takes the next word whatever it looks like, so "--json" becomes the workspace. "a=b=c"
    // splits at its first "=", giving "a" and "b=c", and "=x" gives an empty key. Repeated
    // variables are all kept in order, unlike a repeated environment.
    std::vector<std::string> arguments = { "req", "-w", "--json", "--var", "a=b=c", "--var", "=x", "--var", "a=2", "",
        "--env", "dev", "-e", "prod", "--no-secrets", "--allow-write", "extra" };
    auto parsed = parse(arguments);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->workspace, "--json");
    EXPECT_FALSE(parsed->json) << "a value is never taken for an option";
    EXPECT_EQ(parsed->environment, "prod") << "a later occurrence replaces an earlier one";
    std::vector<std::pair<std::string, std::string>> vars = { { "a", "b=c" }, { "", "x" }, { "a", "2" } };
    EXPECT_EQ(parsed->vars, vars);
    EXPECT_EQ(parsed->positionals, (std::vector<std::string> { "req", "", "extra" }));
    EXPECT_TRUE(parsed->no_secrets);
    EXPECT_TRUE(parsed->allow_write);
}

TEST(CliUsage, IsTheFixedTwentySixLines)
{
    auto text = quoll::cli::usage_text();
    // The size is in bytes, and the dash in the title takes three of them. A change of wording
    // needs this number updated too.
    EXPECT_EQ(text.size(), 1197u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 26);
    EXPECT_TRUE(text.starts_with("quoll 0.3.0 \xE2\x80\x94 a fast, local API client\n\nUSAGE:\n"));
    EXPECT_TRUE(text.ends_with("name/slug resolved within the workspace (e.g. `quoll run login`).\n"));
}
