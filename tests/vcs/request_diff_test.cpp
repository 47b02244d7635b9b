/*
 * Checks how the differences between two saved requests become rows of a label, a text before and
 * a text after. Small helpers provide the pieces, either adding rows to a list they are handed or
 * wording a single value, and the request-level functions combine them into the full list.
 * Everything runs on values in memory, without git. A side that is std::nullopt means absent and
 * differs from an empty string, and row order is part of each expected result.
 */
#include "vcs/request_diff_internal.h"

#include <gtest/gtest.h>

namespace quoll::git {
namespace {

using model::KeyValue;
using model::KeyValues;

// Plain literals become present values, so an absent side has to be spelled std::nullopt.
static FieldChange row(std::string label, std::optional<std::string> before, std::optional<std::string> after)
{
    return { std::move(label), std::move(before), std::move(after) };
}

TEST(KeyValueRows, OneRowPerChangedKeyInByteOrder)
{
    // Rows follow the byte order of the keys from both lists together, not list order: "Accept",
    // "X-Trace", "accept", as upper-case letters have lower byte values. A repeated key counts
    // with its last value, so "first" then "same" against "same" gives no row.
    struct Case {
        const char* name;
        // The third member of an entry switches it off when false. Such an entry still counts as
        // present, with " (disabled)" after its value, so turning off an unchanged header makes a
        // row.
        KeyValues old_list;
        KeyValues new_list;
        // An empty value is treated in two ways. If the key exists on one side only, it shows as
        // "", which tells it from the missing side. If the key is on both sides, it shows as
        // absent: K going from "v" to "" gives "v" and std::nullopt.
        Rows expected;
    } cases[] = {
        { "one value changed",
            { { "Accept", "a" }, { "X-Id", "1" } }, { { "Accept", "a" }, { "X-Id", "2" } },
            { row("Header: X-Id", "1", "2") } },
        { "disabled with the same value",
            { { "Accept", "json" } }, { { "Accept", "json", false } },
            { row("Header: Accept", "json", "json (disabled)") } },
        { "byte order, upper case first",
            { { "accept", "1" }, { "X-Trace", "1" }, { "Accept", "1" } }, {},
            { row("Header: Accept", "1", std::nullopt), row("Header: X-Trace", "1", std::nullopt), row("Header: accept", "1", std::nullopt) } },
        { "removed and added empty values stay present",
            { { "Gone", "" } }, { { "Came", "" } },
            { row("Header: Came", std::nullopt, ""), row("Header: Gone", "", std::nullopt) } },
        { "emptied value on both sides shows absent",
            { { "K", "v" } }, { { "K", "" } },
            { row("Header: K", "v", std::nullopt) } },
        { "empty key never makes a row",
            { { "", "x" } }, { { "", "y" } },
            {} },
        { "last of a repeated key counts",
            { { "K", "first" }, { "K", "same" } }, { { "K", "same" } },
            {} },
        { "keys compare case-sensitively",
            { { "k", "1" } }, { { "K", "1" } },
            { row("Header: K", std::nullopt, "1"), row("Header: k", "1", std::nullopt) } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rows rows;
        diff_kvs(rows, "Header", c.old_list, c.new_list);
        EXPECT_EQ(rows, c.expected);
    }
}

TEST(ScriptRows, SummedUpByLinesAndBlankCountsAsNone)
{
    // A final newline does not start another line: "a();\nb();\nc();\n" is 3 lines, and
    // "a()\r\nb()" is 2. The scripts are compared as written, but white space alone is shown as
    // absent, so going from one blank to two gives a row with both sides absent.
    struct Case {
        const char* name;
        std::string old_script;
        std::string new_script;
        Rows expected;
    } cases[] = {
        { "added three lines", "", "a();\nb();\nc();\n", { row("Pre-request script", std::nullopt, "3 lines") } },
        { "one line", "x", "y", { row("Pre-request script", "1 lines", "1 lines") } },
        { "blank is none", "   \n\t", "a()\r\nb()", { row("Pre-request script", std::nullopt, "2 lines") } },
        { "identical", "same\n", "same\n", {} },
        { "only white space changed", " ", "  ", { row("Pre-request script", std::nullopt, std::nullopt) } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rows rows;
        script_change(rows, "Pre-request script", c.old_script, c.new_script);
        EXPECT_EQ(rows, c.expected);
    }
}

TEST(ValueTexts, BodiesAuthenticationAndSwitches)
{
    // Characters are counted as code points, not bytes: the first raw body is 11 bytes long, with
    // one two-byte and one four-byte sequence, and counts as 7. Field counts include disabled
    // fields, and a raw body without a content type is called "text".
    struct BodyCase {
        model::RequestBody body;
        const char* summary;
    } bodies[] = {
        { model::NoBody {}, "none" },
        { model::RawBody { "h\xC3\xA9llo \xF0\x9F\x98\x80", "" }, "raw text (7 chars)" },
        { model::RawBody { "{}", "application/json" }, "raw application/json (2 chars)" },
        { model::FormUrlencodedBody { { { "a", "1" }, { "b", "2", false } } }, "form-urlencoded (2 fields)" },
        { model::MultipartBody { { model::MultipartText { "a", "1" } } }, "multipart (1 fields)" },
        { model::FileBody { "/data/upload.bin", "" }, "file /data/upload.bin" },
        { model::GraphQlBody { "{ me }", "" }, "graphql" },
    };
    for (const auto& c : bodies) {
        SCOPED_TRACE(c.summary);
        EXPECT_EQ(body_summary(c.body), c.summary);
    }

    EXPECT_EQ(auth_label(model::NoAuth {}), "None");
    EXPECT_EQ(auth_label(model::InheritAuth {}), "Inherit");
    EXPECT_EQ(auth_label(model::BearerAuth {}), "Bearer");
    EXPECT_EQ(auth_label(model::BasicAuth {}), "Basic");
    EXPECT_EQ(auth_label(model::DigestAuth {}), "Digest");
    EXPECT_EQ(auth_label(model::SigV4Auth {}), "AWS SigV4");
    EXPECT_EQ(auth_label(model::ApiKeyAuth {}), "API Key");
    EXPECT_EQ(auth_label(model::OAuth2Auth {}), "OAuth 2.0");

    EXPECT_EQ(tri(std::nullopt), "inherit");
    EXPECT_EQ(tri(true), "on");
    EXPECT_EQ(tri(false), "off");
}

TEST(RequestRows, SameLookingChangesStillShow)
{
    store::StoredRequest old_request;
    old_request.body = model::RawBody { "abc", "text/plain" };
    old_request.auth = model::BearerAuth { "old-token" };
    // Copied so that nothing differs except the members set below.
    store::StoredRequest new_request = old_request;
    new_request.body = model::RawBody { "xyz", "text/plain" };
    new_request.auth = model::BearerAuth { "new-token" };
    new_request.id = "another id";
    new_request.agent_output.secret = true;

    // The id and the agent output changed as well, yet give no row. The two remaining changes
    // would look identical in short form: the body row appears with equal texts, while the
    // authentication row is marked "(updated)".
    Rows expected {
        row("Body", "raw text/plain (3 chars)", "raw text/plain (3 chars)"),
        row("Auth", "Bearer", "Bearer (updated)"),
    };
    EXPECT_EQ(compare_requests(old_request, new_request), expected);

    // With different kinds the labels already differ, so the mark is dropped. Index 1 is the
    // authentication row, after the body.
    old_request.auth = model::BasicAuth {};
    EXPECT_EQ(compare_requests(old_request, new_request)[1], row("Auth", "Basic", "Bearer"));
}

TEST(RequestRows, OptionalSettingsRowOnlyWhenTheyDiffer)
{
    store::StoredRequest old_request;
    store::StoredRequest new_request;
    EXPECT_TRUE(compare_requests(old_request, new_request).empty());

    new_request.timeout_ms = 250;
    new_request.follow_redirects = false;
    // Set to the same value on both sides, so it must not produce a row.
    old_request.max_redirects = 5;
    new_request.max_redirects = 5;
    // An unset timeout is an absent side, whereas an unset redirect switch has a text of its own,
    // "inherit".
    Rows expected {
        row("Timeout", std::nullopt, "250 ms"),
        row("Follow redirects", "inherit", "off"),
    };
    EXPECT_EQ(compare_requests(old_request, new_request), expected);

    // The copy has to come before the old timeout is set; otherwise both sides would hold 100 ms
    // and the timeout row would vanish.
    new_request = old_request;
    old_request.timeout_ms = 100;
    new_request.max_redirects = 7;
    expected = {
        row("Timeout", "100 ms", std::nullopt),
        row("Max redirects", "5 max", "7 max"),
    };
    EXPECT_EQ(compare_requests(old_request, new_request), expected);
}

TEST(LoneRequestRows, DescribeTheOneSideThatExists)
{
    store::StoredRequest request;
    request.method = "POST";
    request.url = "https://api.example.com/items";
    request.auth = model::ApiKeyAuth {};
    request.body = model::GraphQlBody {};
    Rows added {
        row("Method", std::nullopt, "POST"),
        row("URL", std::nullopt, "https://api.example.com/items"),
        row("Auth", std::nullopt, "API Key"),
        row("Body", std::nullopt, "graphql"),
    };
    // The side decides the column: a working-copy request fills "after", a committed one fills
    // "before".
    EXPECT_EQ(summary_rows(request, LoneSide::Working), added);

    // Empty method and URL are left out altogether instead of giving empty rows.
    request.method.clear();
    request.url.clear();
    Rows deleted {
        row("Auth", "API Key", std::nullopt),
        row("Body", "graphql", std::nullopt),
    };
    EXPECT_EQ(summary_rows(request, LoneSide::Committed), deleted);
}

}
}
