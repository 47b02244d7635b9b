// The request body: golden compact JSON of every kind, and the tagged-union
// reader's rules (tag anywhere, other names, defaults, positional shape,
// YAML values typed by their look).
#include "model/request_body.h"

#include "read_cases.h"

#include <gtest/gtest.h>

namespace codec = quoll::codec;
using namespace quoll::model;
using namespace quoll::model::testing;

// Each value is written, copied and written again, and then the golden text is read back. A change
// to key order, key spelling or escaping shows up as a text mismatch, and a reader that disagrees
// with the writer fails the last comparison.
TEST(RequestBody, GoldenCompactJsonOfEveryKind)
{
    // `name` only labels failures through SCOPED_TRACE. `body` takes any alternative, so one table
    // covers all six kinds.
    struct Case {
        const char* name;
        RequestBody body;
        const char* golden;
    };
    const Case cases[] = {
        { "none", NoBody {}, R"({"kind":"none"})" },
        { "raw", RawBody { "{\"a\":1}", "application/json" }, R"({"kind":"raw","content":"{\"a\":1}","contentType":"application/json"})" },
        { "raw without content type keeps the key", RawBody { "hi", "" }, R"({"kind":"raw","content":"hi","contentType":""})" },
        { "raw escapes only quote, backslash and controls", RawBody { "\"\\\n\t\x01\x7f/é😀", "" },
            "{\"kind\":\"raw\",\"content\":\"\\\"\\\\\\n\\t\\u0001\x7f/é😀\",\"contentType\":\"\"}" },
        { "form", FormUrlencodedBody { { { "a", "1", true }, { "b", "", false } } },
            R"({"kind":"formUrlencoded","fields":[{"key":"a","value":"1","enabled":true},{"key":"b","value":"","enabled":false}]})" },
        { "empty form", FormUrlencodedBody {}, R"({"kind":"formUrlencoded","fields":[]})" },
        { "multipart", MultipartBody { { MultipartText { "k", "v" }, MultipartFile { "f", "/tmp/a.pdf", "" } } },
            R"({"kind":"multipart","fields":[{"kind":"text","key":"k","value":"v"},{"kind":"file","key":"f","path":"/tmp/a.pdf","contentType":""}]})" },
        { "empty multipart", MultipartBody {}, R"({"kind":"multipart","fields":[]})" },
        { "file", FileBody { "/tmp/x.bin", "" }, R"({"kind":"file","path":"/tmp/x.bin","contentType":""})" },
        { "empty graphql", GraphQlBody {}, R"({"kind":"graphql","query":"","variables":""})" },
        { "graphql", GraphQlBody { "{ me }", "{\"a\": 1}" }, R"({"kind":"graphql","query":"{ me }","variables":"{\"a\": 1}"})" },
    };
    // The EXPECT checks let the loop go on to the next case, but a failed ASSERT_TRUE returns from
    // the whole test, so the cases after it do not run.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(codec::to_json_compact(c.body), c.golden);
        // Equal values give equal texts, and the text reads back as the value.
        RequestBody copy = c.body;
        EXPECT_EQ(codec::to_json_compact(copy), c.golden);
        auto read = codec::from_json_text<RequestBody>(c.golden);
        // The result has to be checked before `*read` below, since a failed read holds an error
        // and no body to compare.
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(*read, c.body);
    }
}

// Both `graphQl` and `graphql` are accepted on reading, while the writer only emits `graphql`. The
// order of the names is part of the expected message. The positional and YAML tables below spell
// out the same list by hand, so a new tag has to be added there too.
static const char* const ACCEPTED = "one of `none`, `raw`, `formUrlencoded`, `multipart`, `file`, `graphQl`, `graphql`";

TEST(RequestBody, JsonReading)
{
    // The table takes `unknown_raw.c_str()`, so the text needs a named string that outlives the
    // table. A pointer into a temporary would be dead as soon as its initializer ended.
    static const std::string unknown_raw = std::string("unknown variant `Raw`, expected ") + ACCEPTED;
    // A row that reads gives the compact JSON of the result, with defaults filled in. A row that
    // fails gives nullptr and then the message. The spelling `content_type` counts as the same
    // field as `contentType` for a raw body, so giving both is a duplicate. A file body treats
    // `content_type` as an unknown key and its content type stays "". The repeated-key rows use
    // JsonText because an nlohmann::json object holds one value per key and could not show the
    // repeat.
    const ReadCase cases[] = {
        { "graphQl is read as graphql", Source::JsonText, R"({"kind":"graphQl","query":"q"})", R"({"kind":"graphql","query":"q","variables":""})" },
        { "graphql tag alone", Source::JsonText, R"({"kind":"graphql"})", R"({"kind":"graphql","query":"","variables":""})" },
        { "tag last", Source::JsonText, R"({"content":"c","contentType":"t","kind":"raw"})", R"({"kind":"raw","content":"c","contentType":"t"})" },
        { "none drops other keys", Source::JsonText, R"({"kind":"none","content":"x","fields":{"deep":[1,[2]]}})", R"({"kind":"none"})" },
        { "raw content_type", Source::JsonText, R"({"kind":"raw","content":"","content_type":"text/plain"})", R"({"kind":"raw","content":"","contentType":"text/plain"})" },
        { "file ignores content_type", Source::JsonText, R"({"kind":"file","path":"/p","content_type":"text/plain"})", R"({"kind":"file","path":"/p","contentType":""})" },
        { "unknown keys ignored", Source::JsonText, R"({"kind":"raw","content":"c","extra":[{"a":null}]})", R"({"kind":"raw","content":"c","contentType":""})" },
        { "raw without content", Source::JsonText, R"({"kind":"raw","contentType":"t"})", nullptr, "missing field `content`" },
        { "file without path", Source::JsonText, R"({"kind":"file"})", nullptr, "missing field `path`" },
        { "form without fields", Source::JsonText, R"({"kind":"formUrlencoded"})", nullptr, "missing field `fields`" },
        { "multipart without fields", Source::JsonText, R"({"kind":"multipart"})", nullptr, "missing field `fields`" },
        { "contentType twice", Source::JsonText, R"({"kind":"raw","content":"","contentType":"a","contentType":"b"})", nullptr, "duplicate field `contentType`" },
        { "contentType and content_type", Source::JsonText, R"({"kind":"raw","content":"","content_type":"a","contentType":"b"})", nullptr, "duplicate field `contentType`" },
        { "kind twice", Source::JsonText, R"({"kind":"raw","kind":"none"})", nullptr, "duplicate field `kind`" },
        { "no kind", Source::JsonText, R"({"content":"c"})", nullptr, "missing field `kind`" },
        { "capital Raw", Source::JsonText, R"({"kind":"Raw","content":"c"})", nullptr, unknown_raw.c_str() },
        { "content null", Source::JsonText, R"({"kind":"raw","content":null})", nullptr, "invalid type: null, expected a string" },
        { "content number", Source::JsonValue, R"({"kind":"raw","content":42})", nullptr, "invalid type: integer `42`, expected a string" },
        { "numeric tag in JSON", Source::JsonValue, R"({"kind":1})", nullptr, "invalid type: integer `1`, expected variant identifier" },
        { "null tag", Source::JsonValue, R"({"kind":null})", nullptr, "invalid type: null, expected variant identifier" },
        { "a text", Source::JsonValue, R"("raw")", nullptr, "invalid type: string \"raw\", expected internally tagged enum RequestBody" },
        { "a number", Source::JsonValue, R"(5)", nullptr, "invalid type: integer `5`, expected internally tagged enum RequestBody" },
        { "null", Source::JsonValue, R"(null)", nullptr, "invalid type: null, expected internally tagged enum RequestBody" },
        { "fields not a list", Source::JsonValue, R"({"kind":"formUrlencoded","fields":{}})", nullptr, "invalid type: map, expected a sequence" },
        { "form entry value number", Source::JsonValue, R"({"kind":"formUrlencoded","fields":[{"key":"a","value":1}]})", nullptr, "invalid type: integer `1`, expected a string" },
    };
    expect_reads<RequestBody>(cases);
}

// An array stands for a body with the tag as element 0 and the fields after it in order. Trailing
// fields may be left out only if they have defaults: `["graphql"]` reads because both of its
// fields do, while `["raw"]` fails because `content` is required.
TEST(RequestBody, PositionalShape)
{
    // Lengths in the messages do not count the tag: `["raw"]` is length 0 and
    // `["raw","a","b","c"]` is length 3. The "with 2 elements" text names the full field count,
    // not the minimum, since `["raw","hi"]` reads with one. The form row nests the same idea: the
    // entry `["a"]` gets the value "" and is enabled.
    const ReadCase cases[] = {
        { "raw", Source::JsonValue, R"(["raw","hi"])", R"({"kind":"raw","content":"hi","contentType":""})" },
        { "raw full", Source::JsonText, R"(["raw","hi","text/plain"])", R"({"kind":"raw","content":"hi","contentType":"text/plain"})" },
        { "graphql tag alone", Source::JsonValue, R"(["graphql"])", R"({"kind":"graphql","query":"","variables":""})" },
        { "file with path", Source::JsonValue, R"(["file","/p"])", R"({"kind":"file","path":"/p","contentType":""})" },
        { "form", Source::JsonValue, R"(["formUrlencoded",[["a"]]])", R"({"kind":"formUrlencoded","fields":[{"key":"a","value":"","enabled":true}]})" },
        { "none alone", Source::JsonValue, R"(["none"])", R"({"kind":"none"})" },
        { "empty", Source::JsonValue, R"([])", nullptr, "missing field `kind`" },
        { "raw alone", Source::JsonValue, R"(["raw"])", nullptr, "invalid length 0, expected struct variant RequestBody::Raw with 2 elements" },
        { "form alone", Source::JsonValue, R"(["formUrlencoded"])", nullptr, "invalid length 0, expected struct variant RequestBody::FormUrlencoded with 1 element" },
        { "multipart alone", Source::JsonText, R"(["multipart"])", nullptr, "invalid length 0, expected struct variant RequestBody::Multipart with 1 element" },
        { "file alone", Source::JsonValue, R"(["file"])", nullptr, "invalid length 0, expected struct variant RequestBody::File with 2 elements" },
        { "raw too long", Source::JsonText, R"(["raw","a","b","c"])", nullptr, "invalid length 3, expected 2 elements in sequence" },
        { "form too long", Source::JsonValue, R"(["formUrlencoded",[],[]])", nullptr, "invalid length 2, expected 1 element in sequence" },
        { "none with a value", Source::JsonValue, R"(["none","x"])", nullptr, "invalid length 1, expected 0 elements in sequence" },
        { "unknown tag", Source::JsonValue, R"(["html"])", nullptr, "unknown variant `html`, expected one of `none`, `raw`, `formUrlencoded`, `multipart`, `file`, `graphQl`, `graphql`" },
    };
    expect_reads<RequestBody>(cases);
}

// Inside the union a plain scalar keeps the type it looks like, so `content: 42` is an integer and
// is refused where text is needed. This differs from the header lists of HttpRequestSpec, where a
// plain 8080 is read as text. Quoting the value makes it text in both places.
TEST(RequestBody, YamlValuesAreTypedByTheirLook)
{
    // The tag is looser than the fields: `kind: 1` is taken as the text "1" and fails as an
    // unknown variant, where JSON reports a wrong type. Integer keys name fields by position
    // without counting the tag, so 0 is `content` and 1 is `contentType`; 7 is past the end and
    // skipped, while a boolean key is an error. The word `yes` is a string here, not a boolean,
    // and `fields:` with nothing after it is null, so an empty list must be written as `[]`.
    const ReadCase cases[] = {
        { "quoted number is text", Source::Yaml, "kind: raw\ncontent: '42'\n", R"({"kind":"raw","content":"42","contentType":""})" },
        { "plain number is not text", Source::Yaml, "kind: raw\ncontent: 42\n", nullptr, "invalid type: integer `42`, expected a string" },
        { "plain boolean", Source::Yaml, "kind: raw\ncontent: x\ncontentType: true\n", nullptr, "invalid type: boolean `true`, expected a string" },
        { "tilde", Source::Yaml, "kind: graphql\nquery: ~\n", nullptr, "invalid type: null, expected a string" },
        { "key with no value", Source::Yaml, "kind: raw\ncontent:\n", nullptr, "invalid type: null, expected a string" },
        { "plain text", Source::Yaml, "content: hello world\nkind: raw\n", R"({"kind":"raw","content":"hello world","contentType":""})" },
        { "literal block", Source::Yaml, "kind: raw\ncontent: |\n  line 1\n  line 2\n", R"({"kind":"raw","content":"line 1\nline 2\n","contentType":""})" },
        { "form entry value 8080 refused", Source::Yaml, "kind: formUrlencoded\nfields:\n- key: X-Port\n  value: 8080\n", nullptr, "invalid type: integer `8080`, expected a string" },
        { "form entry value '8080' reads", Source::Yaml, "kind: formUrlencoded\nfields:\n- key: X-Port\n  value: '8080'\n",
            R"({"kind":"formUrlencoded","fields":[{"key":"X-Port","value":"8080","enabled":true}]})" },
        { "form entry enabled yes", Source::Yaml, "kind: formUrlencoded\nfields:\n- key: a\n  enabled: yes\n", nullptr, "invalid type: string \"yes\", expected a boolean" },
        { "form entry positional", Source::Yaml, "kind: formUrlencoded\nfields:\n- [a, b, false]\n",
            R"({"kind":"formUrlencoded","fields":[{"key":"a","value":"b","enabled":false}]})" },
        { "empty fields refused inside a union", Source::Yaml, "kind: formUrlencoded\nfields:\n", nullptr, "invalid type: null, expected a sequence" },
        { "flow empty fields", Source::Yaml, "kind: formUrlencoded\nfields: []\n", R"({"kind":"formUrlencoded","fields":[]})" },
        { "position keys", Source::Yaml, "kind: raw\n0: hi\n1: text/plain\n", R"({"kind":"raw","content":"hi","contentType":"text/plain"})" },
        { "position past the fields skipped", Source::Yaml, "kind: raw\n0: hi\n7: x\n", R"({"kind":"raw","content":"hi","contentType":""})" },
        { "boolean key", Source::Yaml, "kind: raw\ncontent: x\ntrue: y\n", nullptr, "invalid type: boolean `true`, expected field identifier" },
        { "any scalar is a tag text", Source::Yaml, "kind: 1\n", nullptr, "unknown variant `1`, expected one of `none`, `raw`, `formUrlencoded`, `multipart`, `file`, `graphQl`, `graphql`" },
        { "quoted tag", Source::Yaml, "kind: 'file'\npath: /p\n", R"({"kind":"file","path":"/p","contentType":""})" },
        { "tag as a map", Source::Yaml, "kind: {a: b}\n", nullptr, "invalid type: map, expected variant identifier" },
        { "alias followed", Source::Yaml, "kind: raw\ncontent: &c 'shared'\ncontentType: *c\n", R"({"kind":"raw","content":"shared","contentType":"shared"})" },
        { "sequence shape", Source::Yaml, "[raw, hi]\n", R"({"kind":"raw","content":"hi","contentType":""})" },
        { "a scalar", Source::Yaml, "raw\n", nullptr, "invalid type: string \"raw\", expected internally tagged enum RequestBody" },
    };
    expect_reads<RequestBody>(cases);
}

// The texts are chosen to look like something else when left plain: "42" like an integer, "true"
// like a boolean, "~" and "null" like null, "0x1F" like a hex number. If the writer emitted one of
// them without marking it as text, the reader would refuse it, as the table above shows.
TEST(RequestBody, YamlWriteReadsBackUnchanged)
{
    // "a: b" and "- x" would turn into a mapping and a list item if written plain, and the texts
    // with line breaks check that inner and final newlines survive.
    const RequestBody bodies[] = {
        NoBody {},
        RawBody { "", "" },
        RawBody { "42", "true" },
        RawBody { "line 1\nline 2\n", "~" },
        FormUrlencodedBody { { { "8080", "null", false }, { "a: b", "- x", true } } },
        MultipartBody { { MultipartText { "1", "" }, MultipartFile { "f", "yes", "" } } },
        FileBody { "0x1F", "" },
        GraphQlBody { "query { a }\n", "{\n  \"a\": 1\n}" },
    };
    for (const auto& body : bodies) {
        std::string yaml = codec::to_yaml(body);
        // The trace carries the YAML itself, so a failure shows the exact text that did not read
        // back.
        SCOPED_TRACE(yaml);
        // The reader finds the tag anywhere, so reading back would not notice if it moved. This
        // check pins it as the first key.
        EXPECT_TRUE(yaml.starts_with("kind: "));
        auto read = codec::from_yaml<RequestBody>(yaml);
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(*read, body);
        // Comparing values alone would miss output that differs but means the same. Writing the
        // value that was read must give the same bytes.
        EXPECT_EQ(codec::to_yaml(*read), yaml);
    }
}

// The change goes into the copy and the check looks at the source, so field storage shared between
// the two would show up as "changed".
TEST(RequestBody, CopyIsDeep)
{
    RequestBody source = FormUrlencodedBody { { { "a", "1", true } } };
    RequestBody copy = source;
    // std::get throws if the copy holds another alternative, so this line also needs the copy to
    // have kept its kind.
    std::get<FormUrlencodedBody>(copy).fields[0].value = "changed";
    EXPECT_EQ(std::get<FormUrlencodedBody>(source).fields[0].value, "1");
}
