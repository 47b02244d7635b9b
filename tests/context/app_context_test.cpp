/*
 * Checks the constants the program starts with and the rules that judge them: the built context,
 * its icon, window labels, updater settings, the local update feed and version ordering. The
 * context is built on its own thread and only read afterwards. Building it and reading settings
 * can fail, so success is asserted before the value is used. Error wording is compared in full,
 * which makes a changed message a failing test.
 */
#include "context/app_context.h"

#include "context/fixture_assets.h"
#include "context/update_settings.h"
#include "util/base64.h"

#include <gtest/gtest.h>

namespace quoll::context {
namespace {

TEST(AppContext, BuiltOnItsOwnThreadFromConstants)
{
    auto built = build_on_context_thread(test::fixture_site_assets());
    ASSERT_TRUE(built) << built.error().message();
    const AppContext& context = *built;
    EXPECT_EQ(context.settings.app_name, "Quoll");
    EXPECT_EQ(context.package.name, context.settings.app_name);
    EXPECT_EQ(context.settings.app_version, "2.1.0");
    EXPECT_EQ(context.package.version, (Version { 2, 1, 0, {}, {} }));
    EXPECT_EQ(context.settings.app_id.size(), 17u);
    // Compares addresses: the context points at the table it was given and holds no copy, so that
    // table has to outlive it.
    EXPECT_EQ(context.assets, &test::fixture_site_assets());
    EXPECT_EQ(context.permissions.allowed().size(), 108u);

    ASSERT_EQ(context.settings.windows.size(), 1u);
    const WindowSettings& main = context.settings.windows.front();
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.title, "Quoll");
    EXPECT_EQ(main.width, 1100);
    EXPECT_EQ(main.height, 720);
    EXPECT_EQ(main.min_width, 720);
    EXPECT_EQ(main.min_height, 480);
    EXPECT_FALSE(main.visible);
    EXPECT_FALSE(main.drag_drop_enabled);
    EXPECT_TRUE(is_valid_window_label(main.label));
}

TEST(AppContext, TheDefaultIconIsThirtyTwoSquareWithTransparentCorners)
{
    WindowIcon icon = default_window_icon();
    ASSERT_EQ(icon.rgba.size(), 4096u);
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    // Pixels are stored in rows of 32 with four bytes each, alpha last. For (31, 31) that is (31 *
    // 32 + 31) * 4 + 3 = 4095, the final byte of the 4096 asserted above.
    auto alpha = [&](int x, int y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(31, 31), 0);
    EXPECT_EQ(alpha(16, 16), 0xFF);
    EXPECT_EQ(alpha(16, 0), 0x40) << "the faint outline";
}

TEST(WindowLabels, OnlyLettersDigitsAndFourMarks)
{
    // The letter rule goes beyond ASCII, since ê passes. Bytes that are not valid UTF-8, like
    // 0xFF, are refused.
    for (const char* good : { "main", "a-b/c:d_e", "fenêtre2" })
        EXPECT_TRUE(is_valid_window_label(good)) << good;
    for (const char* bad : { "main window", "a.b", "x\xff" })
        EXPECT_FALSE(is_valid_window_label(bad)) << bad;
}

TEST(UpdateSettings, TheProgramsSettingsPassRegistration)
{
    auto json = program_update_settings_json();
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json.begin().key(), "endpoints");
    auto settings = read_update_settings(json);
    ASSERT_TRUE(settings) << settings.error().message();
    ASSERT_EQ(settings->endpoints.size(), 1u);
    EXPECT_TRUE(settings->endpoints[0].starts_with("https://"));
    EXPECT_TRUE(settings->endpoints[0].ends_with("/latest/latest.json"));
    EXPECT_EQ(settings->pubkey.size(), 152u);
    auto file = base64::decode(settings->pubkey);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->starts_with("untrusted comment: "));
    // Two newlines, one of them at the very end, mean exactly two lines: the comment and the line
    // after it.
    EXPECT_EQ(std::count(file->begin(), file->end(), '\n'), 2);
    EXPECT_TRUE(file->ends_with("\n"));
}

TEST(UpdateSettings, RegistrationRefusesWhatTheServiceCannotUse)
{
    struct Case {
        const char* name;
        const char* json;
        const char* error;
    };
    const Case cases[] = {
        { "no key", R"({"endpoints": ["https://a/latest/latest.json"]})", "missing field `pubkey`" },
        { "plain http", R"({"endpoints": ["http://a/latest/latest.json"], "pubkey": "k"})",
            "The configured updater endpoint must use a secure protocol like `https`." },
        { "capital scheme", R"({"endpoints": ["HTTPS://a/latest/latest.json"], "pubkey": "k"})",
            "The configured updater endpoint must use a secure protocol like `https`." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = read_update_settings(nlohmann::json::parse(c.json));
        ASSERT_FALSE(settings);
        EXPECT_EQ(settings.error().message(), c.error);
    }
    // Only the key is required: absent endpoints read as an empty list, and the unknown field is
    // ignored.
    auto no_endpoints = read_update_settings(nlohmann::json::parse(R"({"pubkey": "k", "other": 1})"));
    ASSERT_TRUE(no_endpoints);
    EXPECT_TRUE(no_endpoints->endpoints.empty());
}

TEST(UpdateSettings, ALocalFeedStaysOnThisMachine)
{
    struct Case {
        const char* feed;
        const char* error; // nullptr: taken
    };
    const char* local_only = "the local update feed must be on this machine (127.0.0.1, localhost or [::1])";
    const Case cases[] = {
        { "https://127.0.0.1:8443/latest/latest.json", nullptr },
        { "https://localhost/latest.json", nullptr },
        { "https://[::1]:9/x", nullptr },
        { "http://127.0.0.1:8443/latest.json", "the local update feed must be an https URL" },
        { "https://updates.example.com/latest.json", local_only },
        { "https://127.0.0.1.example.com/x", local_only },
        { "https://127.0.0.1@evil.example/x", local_only },
        { "https://evil.example/127.0.0.1", local_only },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.feed);
        auto feed = local_feed(c.feed, nullptr);
        if (!c.error) {
            // Two layers: the outer result says whether the input was acceptable, the inner one
            // whether a feed is set. "none" is printed when the first holds without the second.
            ASSERT_TRUE(feed && *feed) << (feed ? "none" : feed.error().message());
            EXPECT_EQ((*feed)->endpoint, c.feed);
            EXPECT_FALSE((*feed)->roots_file);
        } else {
            ASSERT_FALSE(feed);
            EXPECT_EQ(feed.error().message(), c.error);
        }
    }
    // No feed is not an error; it gives an empty inner value, even though a roots path is passed.
    auto unset = local_feed(nullptr, "/etc/hostname");
    ASSERT_TRUE(unset);
    EXPECT_FALSE(*unset);
    auto missing_roots = local_feed("https://127.0.0.1/x", "/no/such/roots.pem");
    ASSERT_FALSE(missing_roots);
    EXPECT_EQ(missing_roots.error().message(), "the update feed's roots /no/such/roots.pem are not a file");
}

TEST(Semver, PrecedenceFollowsSemanticVersioning)
{
    // semver.org §11's own example chain, then the update decisions.
    const char* ascending[] = { "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
        "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "2.0.9", "2.1.0", "2.1.1", "2.2.0", "10.0.0" };
    // Neighbours are compared in both directions, 12 pairs from 13 versions. beta.2 before beta.11
    // and 2.2.0 before 10.0.0 would fail if numbers were compared as text.
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
        auto a = parse_version(ascending[i]);
        auto b = parse_version(ascending[i + 1]);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(compare_precedence(*a, *b), std::strong_ordering::less);
        EXPECT_EQ(compare_precedence(*b, *a), std::strong_ordering::greater);
    }
    auto with_build = parse_version("2.1.0+build.7");
    ASSERT_TRUE(with_build);
    // Build metadata does not count in the ordering, yet text() must still return it.
    EXPECT_EQ(compare_precedence(*with_build, *parse_version("2.1.0")), std::strong_ordering::equal);
    EXPECT_EQ(with_build->text(), "2.1.0+build.7");
    for (const char* bad : { "", "2.1", "2.1.0.0", "02.1.0", "2.1.x", "2.1.0-", "2.1.0-01", "2.1.0+", "v2.1.0" })
        EXPECT_FALSE(parse_version(bad)) << bad;
}

}
}
