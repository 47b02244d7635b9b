/*
 * Tests the redirect rules without a network: whether RedirectPolicy follows a hop, how
 * format_chain() prints the hops, and how invalid_url() words its message. The policy works
 * through shared objects, a HopRecorder for followed hops and a RefusedRedirect for a target the
 * guard turned down, which the test reads after the call.
 */
#include "engine/http/redirects.h"

#include <gtest/gtest.h>

namespace quoll::engine {
namespace {

TEST(RedirectPolicyTest, LimitThenGuardThenRecord)
{
    struct Case {
        const char* name;
        uint32_t limit;
        // Counts the original request as well, so 1 means that nothing has been followed yet.
        size_t visited;
        bool guard_allows;
        bool follows;
        bool guard_asked;
        bool refused_noted;
    };
    // A redirect is within the limit while visited is not above it: with limit 1, one visited URL
    // may go on and two may not. The limit comes first, so the last row's guard, which would
    // refuse, isn't asked and no refusal is noted.
    const Case cases[] = {
        { "limit 0 follows none", 0, 1, true, false, false, false },
        { "limit 1 follows the first", 1, 1, true, true, true, false },
        { "limit 1 stops the second", 1, 2, true, false, false, false },
        { "guard refuses within the limit", 5, 1, false, false, true, true },
        { "over the limit the guard is not asked", 1, 2, false, false, false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool asked = false;
        auto guard = std::make_shared<const RedirectGuard>([&](std::string_view) {
            asked = true;
            return c.guard_allows;
        });
        auto hops = std::make_shared<HopRecorder>();
        auto refused = std::make_shared<RefusedRedirect>();
        RedirectPolicy policy(c.limit, guard, hops, refused);
        std::vector<std::string> visited;
        for (size_t i = 0; i < c.visited; ++i)
            visited.push_back("http://h/" + std::to_string(i));
        EXPECT_EQ(policy.follow(302, "http://t/next", visited), c.follows);
        EXPECT_EQ(asked, c.guard_asked);
        EXPECT_EQ(refused->url.has_value(), c.refused_noted);
        auto recorded = take_hops(*hops);
        if (c.follows) {
            ASSERT_EQ(recorded.size(), 1u);
            // The hop starts at the URL visited last, not at the original one.
            EXPECT_EQ(recorded[0], (model::RedirectHop { visited.back(), 302, "http://t/next" }));
        } else {
            EXPECT_TRUE(recorded.empty());
        }
    }
}

TEST(RedirectChainTest, FormatsTenHopsThenCountsTheRest)
{
    EXPECT_EQ(format_chain({}), "  (no redirects followed)");
    EXPECT_EQ(format_chain({ { "http://a/", 301, "http://b/" } }), "  301 http://a/ → http://b/");
    std::vector<model::RedirectHop> hops;
    // Twelve hops from h/0 to h/12; the tenth, h/9 to h/10, is the last one printed.
    for (int i = 0; i < 12; ++i)
        hops.push_back({ "http://h/" + std::to_string(i), 302, "http://h/" + std::to_string(i + 1) });
    std::string text = format_chain(hops);
    EXPECT_TRUE(text.starts_with("  302 http://h/0 → http://h/1\n  302 http://h/1 → http://h/2\n"));
    EXPECT_TRUE(text.ends_with("\n  302 http://h/9 → http://h/10\n  … 2 more"));
    // Ten hop lines and the "2 more" line make eleven, with ten breaks between them and none at
    // the end.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10);
}

TEST(InvalidUrlTest, NamesUnresolvedReferencesOnce)
{
    struct Case {
        const char* name;
        std::string_view url;
        std::string message;
    };
    // References are named once each in order of first appearance, so {{a}}/{{b}}/{{a}} gives two
    // names and "have" instead of "has". Braces that are never closed don't count as a reference.
    const Case cases[] = {
        { "one reference", "{{base}}/users",
            "Unresolved variable: {{base}} has no value — check the active environment\n\ninvalid URL: "
            "{{base}}/users" },
        { "repeated references once each", "{{a}}/{{b}}/{{a}}",
            "Unresolved variable: {{a}}, {{b}} have no value — check the active environment\n\ninvalid URL: "
            "{{a}}/{{b}}/{{a}}" },
        { "lone opening braces", "http://x y/{{a", "invalid URL: http://x y/{{a" },
        { "no reference", "not a url", "invalid URL: not a url" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(invalid_url(c.url).message(), c.message);
    }
}

}
}
