// Multipart parts: golden compact JSON and the union reader's rules. Parts
// only stand inside a multipart body, so every case reads a whole body.
#include "model/request_body.h"

#include "read_cases.h"

#include <gtest/gtest.h>

namespace codec = quoll::codec;
using namespace quoll::model;
using namespace quoll::model::testing;

TEST(MultipartField, GoldenCompactJson)
{
    EXPECT_EQ(codec::to_json_compact(MultipartField { MultipartText { "name", "value" } }), R"({"kind":"text","key":"name","value":"value"})");
    EXPECT_EQ(codec::to_json_compact(MultipartField { MultipartText { "", "" } }), R"({"kind":"text","key":"","value":""})");
    EXPECT_EQ(codec::to_json_compact(MultipartField { MultipartFile { "doc", "/tmp/a.pdf", "" } }),
        R"({"kind":"file","key":"doc","path":"/tmp/a.pdf","contentType":""})");
    EXPECT_EQ(codec::to_json_compact(MultipartField { MultipartFile { "doc", "/tmp/a.pdf", "application/pdf" } }),
        R"({"kind":"file","key":"doc","path":"/tmp/a.pdf","contentType":"application/pdf"})");
    EXPECT_EQ(codec::to_json_compact(MultipartFields {}), "[]");
    EXPECT_EQ(codec::to_yaml(RequestBody { MultipartBody {} }), "kind: multipart\nfields: []\n");
}

// Wraps one part (JSON) in a multipart body.
static std::string in_body(const std::string& part) { return R"({"kind":"multipart","fields":[)" + part + "]}"; }
static std::string written(const std::string& part) { return in_body(part); }

struct PartCase {
    const char* name;
    const char* part;
    const char* written_part; // null when the read must fail
    const char* error = nullptr;
};

static const PartCase JSON_PART_CASES[] = {
    { "file without content type", R"({"kind":"file","key":"k","path":"/p"})", R"({"kind":"file","key":"k","path":"/p","contentType":""})" },
    { "content_type", R"({"kind":"file","key":"k","path":"/p","content_type":"application/pdf"})",
        R"({"kind":"file","key":"k","path":"/p","contentType":"application/pdf"})" },
    { "both content type names", R"({"kind":"file","key":"k","path":"/p","contentType":"a","content_type":"b"})", nullptr, "duplicate field `contentType`" },
    { "text ignores path and content type", R"({"kind":"text","key":"k","value":"v","path":"/p","contentType":"x","content_type":"y"})",
        R"({"kind":"text","key":"k","value":"v"})" },
    { "text kind alone", R"({"kind":"text"})", nullptr, "missing field `key`" },
    { "text without value", R"({"kind":"text","key":"k"})", nullptr, "missing field `value`" },
    { "file without path", R"({"kind":"file","key":"k"})", nullptr, "missing field `path`" },
    { "file without key", R"({"kind":"file","path":"/p"})", nullptr, "missing field `key`" },
    { "no kind", R"({"key":"k","value":"v"})", nullptr, "missing field `kind`" },
    { "capitalised File", R"({"kind":"File","key":"k","path":"/p"})", nullptr, "unknown variant `File`, expected `text` or `file`" },
    { "tag last", R"({"key":"k","value":"v","kind":"text"})", R"({"kind":"text","key":"k","value":"v"})" },
    { "kind twice", R"({"kind":"text","key":"k","value":"v","kind":"text"})", nullptr, "duplicate field `kind`" },
    { "key twice", R"({"kind":"text","key":"k","key":"l","value":"v"})", nullptr, "duplicate field `key`" },
    { "tag 1 is file", R"({"kind":1,"key":"k","path":"/p"})", R"({"kind":"file","key":"k","path":"/p","contentType":""})" },
    { "tag 0 is text", R"({"kind":0,"key":"k","value":"v"})", R"({"kind":"text","key":"k","value":"v"})" },
    { "tag 2", R"({"kind":2,"key":"k"})", nullptr, "invalid value: integer `2`, expected variant index 0 <= i < 2" },
    { "tag true", R"({"kind":true,"key":"k"})", nullptr, "invalid type: boolean `true`, expected variant identifier" },
    { "tag null", R"({"kind":null})", nullptr, "invalid type: null, expected variant identifier" },
    { "tag list", R"({"kind":[]})", nullptr, "invalid type: sequence, expected variant identifier" },
    { "tag map", R"({"kind":{}})", nullptr, "invalid type: map, expected variant identifier" },
    { "value null", R"({"kind":"text","key":"k","value":null})", nullptr, "invalid type: null, expected a string" },
    { "value number", R"({"kind":"text","key":"k","value":42})", nullptr, "invalid type: integer `42`, expected a string" },
    { "a text", R"("text")", nullptr, "invalid type: string \"text\", expected internally tagged enum MultipartField" },
    { "positional text", R"(["text","k","v"])", R"({"kind":"text","key":"k","value":"v"})" },
    { "positional file", R"(["file","k","/p"])", R"({"kind":"file","key":"k","path":"/p","contentType":""})" },
    { "positional numeric tag", R"([1,"k","/p","text/plain"])", R"({"kind":"file","key":"k","path":"/p","contentType":"text/plain"})" },
    { "positional text short", R"(["text","k"])", nullptr, "invalid length 1, expected struct variant MultipartField::Text with 2 elements" },
    { "positional file short", R"(["file","k"])", nullptr, "invalid length 1, expected struct variant MultipartField::File with 3 elements" },
    { "positional file long", R"(["file","a","b","c","d"])", nullptr, "invalid length 4, expected 3 elements in sequence" },
    { "positional empty", R"([])", nullptr, "missing field `kind`" },
};

TEST(MultipartField, JsonReading)
{
    for (const auto& c : JSON_PART_CASES) {
        for (auto source : { Source::JsonText, Source::JsonValue }) {
            // The JSON value reader keeps only the last of a repeated key.
            if (source == Source::JsonValue && std::string(c.name).find("twice") != std::string::npos)
                continue;
            SCOPED_TRACE(std::string(c.name) + (source == Source::JsonText ? " (text)" : " (value)"));
            auto read = read_from<RequestBody>(source, in_body(c.part));
            if (c.written_part) {
                ASSERT_TRUE(read) << read.error().message();
                EXPECT_EQ(codec::to_json_compact(*read), written(c.written_part));
                continue;
            }
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().text(), c.error);
        }
    }
}

TEST(MultipartField, YamlReading)
{
    const ReadCase cases[] = {
        { "value 42 refused", Source::Yaml, "kind: multipart\nfields:\n- kind: text\n  key: n\n  value: 42\n", nullptr, "invalid type: integer `42`, expected a string" },
        { "value '42' reads", Source::Yaml, "kind: multipart\nfields:\n- kind: text\n  key: n\n  value: '42'\n",
            R"({"kind":"multipart","fields":[{"kind":"text","key":"n","value":"42"}]})" },
        { "path true refused", Source::Yaml, "kind: multipart\nfields:\n- {kind: file, key: f, path: true}\n", nullptr, "invalid type: boolean `true`, expected a string" },
        { "contentType ~ refused", Source::Yaml, "kind: multipart\nfields:\n- {kind: file, key: f, path: /p, contentType: ~}\n", nullptr, "invalid type: null, expected a string" },
        { "empty value refused", Source::Yaml, "kind: multipart\nfields:\n- kind: text\n  key: n\n  value:\n", nullptr, "invalid type: null, expected a string" },
        { "numeric tag", Source::Yaml, "kind: multipart\nfields:\n- kind: 1\n  key: f\n  path: /p\n",
            R"({"kind":"multipart","fields":[{"kind":"file","key":"f","path":"/p","contentType":""}]})" },
        { "numeric tag out of range", Source::Yaml, "kind: multipart\nfields:\n- kind: 2\n", nullptr, "invalid value: integer `2`, expected variant index 0 <= i < 2" },
        { "boolean tag", Source::Yaml, "kind: multipart\nfields:\n- kind: false\n", nullptr, "invalid type: boolean `false`, expected variant identifier" },
        { "position keys", Source::Yaml, "kind: multipart\nfields:\n- kind: file\n  0: f\n  1: /p\n  2: text/csv\n  3: skipped\n",
            R"({"kind":"multipart","fields":[{"kind":"file","key":"f","path":"/p","contentType":"text/csv"}]})" },
        { "position and name of one field", Source::Yaml, "kind: multipart\nfields:\n- kind: text\n  key: a\n  0: b\n  value: v\n", nullptr, "duplicate field `key`" },
        { "same key twice keeps both in order", Source::Yaml, "kind: multipart\nfields:\n- [text, a, '1']\n- [text, a, '2']\n",
            R"({"kind":"multipart","fields":[{"kind":"text","key":"a","value":"1"},{"kind":"text","key":"a","value":"2"}]})" },
        { "fields a map", Source::Yaml, "kind: multipart\nfields: {kind: text}\n", nullptr, "invalid type: map, expected a sequence" },
    };
    expect_reads<RequestBody>(cases);
}

TEST(MultipartField, ListCopiesAndWritesInOrder)
{
    MultipartFields parts { MultipartText { "a", "1" }, MultipartFile { "a", "/p", "" }, MultipartText { "a", "2" } };
    MultipartFields copy = parts;
    std::get<MultipartText>(copy[0]).value = "changed";
    EXPECT_EQ(std::get<MultipartText>(parts[0]).value, "1");
    EXPECT_EQ(codec::to_json_compact(parts),
        R"([{"kind":"text","key":"a","value":"1"},{"kind":"file","key":"a","path":"/p","contentType":""},{"kind":"text","key":"a","value":"2"}])");
    RequestBody body = MultipartBody { parts };
    auto read = codec::from_yaml<RequestBody>(codec::to_yaml(body));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, body);
}
