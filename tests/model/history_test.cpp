// History entries: "response" and "sourcePath" are left out when absent and
// never written as null; a generated history file of 1,000 lines round-trips
// and every line is JSON that jq accepts and gives back the same entry.
#include "codec/arguments.h"
#include "codec/codec.h"
#include "model/body_fields.h"
#include "model/history.h"
#include "result_oracle.h"

#include <gtest/gtest.h>
#include <random>
#include <sstream>

namespace codec = quoll::codec;
using namespace quoll::model;
using quoll::model::testing::run_checked;
using quoll::model::testing::TempFile;

static const std::string MINIMAL_SPEC = R"({"method":"GET","url":"https://h.test/a"})";

static std::string spec_json()
{
    auto spec = codec::from_json_text<HttpRequestSpec>(MINIMAL_SPEC);
    EXPECT_TRUE(spec);
    return codec::to_json_compact(*spec);
}

TEST(HistoryEntry, GoldenCompactJsonWithoutAndWithOptionalKeys)
{
    HistoryEntry entry;
    entry.ts = 1700000000;
    entry.name = "Get a";
    entry.method = "GET";
    entry.url = "https://h.test/a";
    entry.status = 200;
    entry.timing_ms = 42;
    entry.spec.method = "GET";
    entry.spec.url = "https://h.test/a";
    const std::string head = R"({"ts":1700000000,"name":"Get a","method":"GET","url":"https://h.test/a","status":200,"timingMs":42,"spec":)";
    EXPECT_EQ(codec::to_json_compact(entry), head + spec_json() + "}");

    entry.source_path = "/w/a.request.yaml";
    EXPECT_EQ(codec::to_json_compact(entry), head + spec_json() + R"(,"sourcePath":"/w/a.request.yaml"})");

    entry.response = HttpResponseData {};
    entry.response->status = 200;
    EXPECT_EQ(codec::to_json_compact(entry),
        head + spec_json() + R"(,"response":)" + codec::to_json_compact(*entry.response) + R"(,"sourcePath":"/w/a.request.yaml"})");
}

static std::string entry_line(const std::string& tail)
{
    return R"({"ts":5,"name":"n","method":"GET","url":"u","status":200,"timingMs":7,"spec":)" + MINIMAL_SPEC + tail + "}";
}

TEST(HistoryEntry, JsonReaders)
{
    const struct {
        const char* name;
        std::string input;
        const char* error; // empty: reads with no response and no source path
    } cases[] = {
        { "without optional keys", entry_line(""), "" },
        { "optional keys null", entry_line(R"(,"response":null,"sourcePath":null)"), "" },
        { "extra key", entry_line(R"(,"note":{"a":[1]})"), "" },
        { "ts 0", R"({"ts":0,"name":"n","method":"GET","url":"u","status":200,"timingMs":7,"spec":)" + MINIMAL_SPEC + "}", "" },
        { "no timingMs", R"({"ts":5,"name":"n","method":"GET","url":"u","status":200,"spec":)" + MINIMAL_SPEC + "}", "missing field `timingMs`" },
        { "no url and no spec", R"({"ts":5,"name":"n","method":"GET","status":200,"timingMs":1})", "missing field `url`" },
        { "status too large", R"({"ts":5,"name":"n","method":"GET","url":"u","status":70000})", "invalid value: integer `70000`, expected u16" },
        { "negative ts", R"({"ts":-1})", "invalid value: integer `-1`, expected u64" },
        { "fractional ts", R"({"ts":1.5})", "invalid type: floating point `1.5`, expected u64" },
        { "ts as text", R"({"ts":"5"})", "invalid type: string \"5\", expected u64" },
        { "bad spec", R"({"ts":5,"name":"n","method":"GET","url":"u","status":200,"timingMs":7,"spec":{"url":"u"}})", "missing field `method`" },
        { "seven elements", R"([5,"n","GET","u",200,7,)" + MINIMAL_SPEC + "]", "" },
        { "nine elements with nulls", R"([5,"n","GET","u",200,7,)" + MINIMAL_SPEC + ",null,null]", "" },
        { "six elements", R"([5,"n","GET","u",200,7])", "invalid length 6, expected struct HistoryEntry with 9 elements" },
        { "a text", R"("entry")", "invalid type: string \"entry\", expected struct HistoryEntry" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = codec::from_json_text<HistoryEntry>(c.input);
        auto value = codec::from_json_value<HistoryEntry>(nlohmann::json::parse(c.input));
        if (std::string_view(c.error).empty()) {
            ASSERT_TRUE(text) << text.error().message();
            ASSERT_TRUE(value) << value.error().message();
            EXPECT_EQ(*text, *value);
            EXPECT_FALSE(text->response);
            EXPECT_FALSE(text->source_path);
            auto written = codec::to_json_compact(*text);
            EXPECT_EQ(written.find("response"), std::string::npos) << written;
            EXPECT_EQ(written.find("sourcePath"), std::string::npos) << written;
            EXPECT_EQ(written.find("note"), std::string::npos) << written;
            continue;
        }
        ASSERT_FALSE(text);
        EXPECT_TRUE(text.error().message().starts_with(c.error)) << text.error().message();
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error().message(), c.error);
    }

    auto ten = nlohmann::json::parse(R"([5,"n","GET","u",200,7,)" + MINIMAL_SPEC + ",null,null,1]");
    auto too_long = codec::from_json_value<HistoryEntry>(ten);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().message(), "invalid length 10, expected fewer elements in array");
}

TEST(HistoryEntry, AsCommandArgument)
{
    auto missing = codec::read_argument<HistoryEntry>(nlohmann::json::object(), "entry", "append_history");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "invalid args `entry` for command `append_history`: command append_history missing required key entry");

    auto unreadable = codec::read_argument<HistoryEntry>(nlohmann::json { { "entry", 5 } }, "entry", "append_history");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), "invalid args `entry` for command `append_history`: invalid type: integer `5`, expected struct HistoryEntry");

    auto read = codec::read_argument<HistoryEntry>(nlohmann::json { { "entry", nlohmann::json::parse(entry_line("")) } }, "entry", "append_history");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->timing_ms, 7u);
}

// Texts that stress the JSON writer: quotes, escapes, control characters,
// DEL, non-ASCII and line breaks.
static const std::vector<std::string> AWKWARD_TEXTS = {
    "", "plain", "quote \" and back\\slash", "tab\tnew\nline\r", std::string("nul\0byte", 8), "\x01\x1f\x7f",
    "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", "{{baseUrl}}/users?q=a&b=c", "</script>", "\xE2\x80\xA8 separator",
};

static HistoryEntry generated_entry(std::mt19937& random, size_t index)
{
    auto pick = [&] { return AWKWARD_TEXTS[random() % AWKWARD_TEXTS.size()]; };
    HistoryEntry entry;
    entry.ts = 1'600'000'000 + index * 37;
    entry.name = "request " + std::to_string(index) + " " + pick();
    entry.method = index % 3 == 0 ? "POST" : "GET";
    entry.url = "https://api.test/items/" + std::to_string(index) + "?x=" + pick();
    entry.status = static_cast<uint16_t>(100 + random() % 500);
    entry.timing_ms = random() % 100'000;
    entry.spec.method = entry.method;
    entry.spec.url = entry.url;
    entry.spec.headers = { { "Accept", pick(), index % 2 == 0 } };
    entry.spec.body = RawBody { pick(), "text/plain" };
    entry.spec.vars = { { "baseUrl", pick() } };
    if (index % 4 != 0) {
        HttpResponseData response;
        response.status = entry.status;
        response.status_text = "Some Reason";
        response.headers = { { "content-type", "application/json", true }, { "x-note", pick(), true } };
        std::string bytes = index % 5 == 0 ? std::string("\x89PNG\r\n\x1a\n\0\xff", 10) : pick();
        auto body = body_fields(bytes, index % 5 == 0 ? std::optional<std::string_view>("image/png") : std::nullopt);
        response.body = body.body;
        response.body_base64 = body.body_base64;
        response.content_type = index % 7 == 0 ? std::nullopt : std::optional<std::string>("application/json");
        response.size_bytes = bytes.size();
        response.timing_ms = entry.timing_ms;
        response.final_url = entry.url;
        response.http_version = "HTTP/1.1";
        response.logs = { pick() };
        response.tests = { { pick(), index % 2 == 0, index % 2 == 0 ? std::nullopt : std::optional(pick()) } };
        response.env_changes = { { "token", pick() } };
        if (index % 3 == 0)
            response.redirects = { { "https://api.test/old", 301, entry.url } };
        if (index % 2 == 0) {
            response.sent_request = SentRequest { entry.method, entry.url, { { "host", "api.test", true } }, pick() };
            // Quarters are exact in binary and in jq's 17-digit output.
            response.timings = Timings { 0.25 * (index % 9), 1.5, 2.75, 0.125, 4.5 + index, 1 };
        }
        if (index % 6 == 0)
            response.set_cookies = { { entry.url, "sid=" + std::to_string(index) + "; Path=/" } };
        entry.response = std::move(response);
    }
    if (index % 3 != 1)
        entry.source_path = "/workspace/items/" + pick() + ".request.yaml";
    return entry;
}

static std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(HistoryEntry, ThousandLineFileRoundTripsAndParsesWithJq)
{
    constexpr size_t LINES = 1000;
    std::mt19937 random(20240607); // fixed: the same file every run
    std::vector<HistoryEntry> entries;
    std::string file;
    for (size_t i = 0; i < LINES; ++i) {
        entries.push_back(generated_entry(random, i));
        std::string line = codec::to_json_compact(entries.back());
        ASSERT_EQ(line.find('\n'), std::string::npos) << "a history line must be one line";
        file += line + "\n";
    }
    TempFile history(file);

    // Our own reader gives back every entry unchanged.
    auto ours = lines_of(file);
    ASSERT_EQ(ours.size(), LINES);
    for (size_t i = 0; i < LINES; ++i) {
        auto read = codec::from_json_text<HistoryEntry>(ours[i]);
        ASSERT_TRUE(read) << "line " << i + 1 << ": " << read.error().message();
        ASSERT_EQ(*read, entries[i]) << "line " << i + 1;
    }

    // jq parses every line; what it prints back (its own number and escape
    // style) still reads as the same entry.
    auto theirs = lines_of(run_checked("jq -c . " + history.path()));
    ASSERT_EQ(theirs.size(), LINES);
    for (size_t i = 0; i < LINES; ++i) {
        auto read = codec::from_json_text<HistoryEntry>(theirs[i]);
        ASSERT_TRUE(read) << "jq line " << i + 1 << ": " << read.error().message();
        ASSERT_EQ(*read, entries[i]) << "jq line " << i + 1;
    }
}
