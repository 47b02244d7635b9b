// Examples: "response" left out when absent; an examples document written
// here loads in PyYAML as the same data; the listing form reads past an
// example whose request cannot be read.
#include "codec/arguments.h"
#include "codec/codec.h"
#include "model/body_fields.h"
#include "model/example.h"
#include "result_oracle.h"

#include <gtest/gtest.h>

namespace codec = quoll::codec;
using namespace quoll::model;
using quoll::model::testing::run_checked;
using quoll::model::testing::TempFile;

namespace {
// The shape of an examples file: its list under "examples". The file itself
// (where it lives, when it is written) belongs to the workspace store.
template <class T>
struct ExamplesDocument {
    std::vector<T> examples;
};
}

// Gives the codec the same shape for both element types, so one document text can be read either
// as full examples or in the listing form.
template <class T>
struct quoll::codec::Record<ExamplesDocument<T>> {
    static constexpr std::string_view name = "ExamplesDocument";
    static constexpr auto fields = std::tuple { field("examples", &ExamplesDocument<T>::examples) };
};

// Many texts here look like another YAML type: the name "200", the header values "~", "8080" and
// "null", the log line "yes", the test name "true". They return as strings only if the writer
// marks them so. Others hold line breaks, quotes, non-ASCII or control characters.
static Example rich_example()
{
    Example example;
    example.id = "6f1c2a4e-8b1d-4c3e-9f00-112233445566";
    example.name = "200";
    example.ts = 1'717'000'000;
    example.status = 200;
    example.spec.method = "POST";
    example.spec.url = "{{baseUrl}}/upload?q=yes";
    example.spec.headers = { { "Content-Type", "application/json", true }, { "X-Off", "~", false } };
    example.spec.body = RawBody { "{\n  \"a\": \"caf\xC3\xA9\"\n}\n", "application/json" };
    example.spec.pre_script = "ql.test('ok', () => {});\n";

    // The length is explicit because the literal contains NULs: 8 signature bytes, 4 length bytes
    // and `IHDR` make 16.
    const std::string png_bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    auto body = body_fields(png_bytes, "image/png");
    HttpResponseData response;
    response.status = 200;
    response.status_text = "OK";
    response.headers = { { "content-type", "image/png", true }, { "x-count", "8080", true }, { "x-null", "null", true } };
    // `body` is empty and `body_base64` is set, since these bytes are not UTF-8. `size_bytes`
    // below counts the 16 raw bytes, not the encoded text.
    response.body = body.body;
    response.body_base64 = body.body_base64;
    response.content_type = "image/png";
    response.size_bytes = png_bytes.size();
    response.timing_ms = 31;
    response.final_url = "https://api.test/upload?q=yes";
    response.redirects = { { "http://api.test/upload?q=yes", 308, "https://api.test/upload?q=yes" } };
    response.http_version = "HTTP/2.0";
    response.logs = { "TLS verification is off", "yes", "" };
    response.tests = { { "true", true, std::nullopt }, { "status", false, "expected 201: got \"200\"\n" } };
    response.env_changes = { { "token", "abc" }, { "empty", "" } };
    response.sent_request = SentRequest { "POST", "https://api.test/upload?q=yes",
        { { "host", "api.test", true }, { "user-agent", "Quoll/0.3.0", true } }, "{\"a\":\"\x01\x7f\"}" };
    response.timings = Timings { 0.5, 1.25, 10.0, 2.0, 13.75, 1 };
    response.set_cookies = { { "https://api.test/upload", "sid=1; Path=/; HttpOnly" } };
    example.response = std::move(response);
    return example;
}

TEST(Example, YamlRoundTripWithAndWithoutResponse)
{
    auto example = rich_example();
    auto yaml = codec::to_yaml(example);
    auto back = codec::from_yaml<Example>(yaml);
    ASSERT_TRUE(back) << back.error().message() << "\n" << yaml;
    EXPECT_EQ(*back, example);

    example.response.reset();
    yaml = codec::to_yaml(example);
    // Searching the whole text works because no other value in this example contains the word.
    EXPECT_EQ(yaml.find("response"), std::string::npos) << yaml;
    back = codec::from_yaml<Example>(yaml);
    ASSERT_TRUE(back) << back.error().message() << "\n" << yaml;
    EXPECT_EQ(*back, example);

    // The request is written on its own and spliced in, so this golden text fixes the outer keys
    // and their order without repeating the request's format.
    auto spec = codec::to_json_compact(example.spec);
    EXPECT_EQ(codec::to_json_compact(example),
        R"({"id":"6f1c2a4e-8b1d-4c3e-9f00-112233445566","name":"200","ts":1717000000,"status":200,"spec":)" + spec + "}");
}

TEST(Example, ExamplesDocumentLoadsInPyYaml)
{
    ExamplesDocument<Example> document;
    document.examples = { rich_example(), rich_example() };
    document.examples[1].id = "second";
    // Written bare, the colon and space would be taken as a mapping, so this name has to be quoted
    // to survive.
    document.examples[1].name = "No: response";
    document.examples[1].response.reset();
    std::string yaml = codec::to_yaml(document);
    TempFile file(yaml);

    // PyYAML follows YAML 1.1, where a bare `yes` is a boolean. The log line "yes" therefore
    // catches a writer that leaves it unquoted because YAML 1.2 reads it as text.
    auto loaded = run_checked("python3 -c 'import json,sys,yaml; "
                              "print(json.dumps(yaml.safe_load(open(sys.argv[1],encoding=\"utf-8\")),ensure_ascii=False))' "
        + file.path());
    // Values are compared, not bytes, so key order and number formatting do not matter.
    EXPECT_EQ(nlohmann::json::parse(loaded), codec::to_json_value(document)) << yaml;

    auto ours = codec::from_yaml<ExamplesDocument<Example>>(yaml);
    ASSERT_TRUE(ours) << ours.error().message();
    EXPECT_EQ(ours->examples, document.examples);
}

// The second example's request and response are unreadable; the listing
// form never looks at them.
static const char* DOCUMENT_WITH_BROKEN_SPEC = R"(examples:
- id: a
  name: first
  ts: 1
  status: 200
  spec:
    method: GET
    url: https://h.test/
- id: b
  name: broken
  ts: 2
  status: 500
  spec:
    method: [not, a, text]
  response: 17
- id: c
  name: third
  status: 404
  ts: 3
  spec:
    method: GET
    url: https://h.test/c
)";

TEST(ExampleMeta, ListingSurvivesAnUnreadableRequest)
{
    // The listing form takes `id`, `name` and `status` and skips the other keys, so the list given
    // as `method` and the number given as `response` do no harm, and `ts` may stand before or
    // after `status`.
    auto metas = codec::from_yaml<ExamplesDocument<ExampleMeta>>(DOCUMENT_WITH_BROKEN_SPEC);
    ASSERT_TRUE(metas) << metas.error().message();
    EXPECT_EQ(metas->examples,
        (std::vector<ExampleMeta> { { "a", "first", 200 }, { "b", "broken", 500 }, { "c", "third", 404 } }));

    // In the full form one unreadable item fails the whole document; there is no partial list.
    auto full = codec::from_yaml<ExamplesDocument<Example>>(DOCUMENT_WITH_BROKEN_SPEC);
    ASSERT_FALSE(full);
    EXPECT_TRUE(full.error().message().starts_with("invalid type: sequence, expected a string")) << full.error().message();

    EXPECT_EQ(codec::to_json_compact(metas->examples[0]), R"({"id":"a","name":"first","status":200})");
}

TEST(Example, YamlFailuresAsExampleAndAsMeta)
{
    const std::string spec = "  spec: {method: GET, url: u}\n";
    const struct {
        const char* name;
        std::string document;
        const char* example_error;
        const char* meta_error; // empty: the listing form reads
    } cases[] = {
        { "no id", "examples:\n- name: n\n  ts: 1\n  status: 200\n" + spec, "missing field `id`", "missing field `id`" },
        { "name twice", "examples:\n- id: a\n  name: n\n  name: m\n  ts: 1\n  status: 200\n" + spec, "duplicate field `name`",
            "duplicate field `name`" },
        { "ts twice", "examples:\n- id: a\n  name: n\n  ts: 1\n  ts: 2\n  status: 200\n" + spec, "duplicate field `ts`", "" },
        { "empty item", "examples:\n-\n", "missing field `id`", "missing field `id`" },
        { "status too large", "examples:\n- id: a\n  name: n\n  ts: 1\n  status: 65536\n" + spec,
            "invalid value: integer `65536`, expected u16", "invalid value: integer `65536`, expected u16" },
        { "sequence in place of an example", "examples:\n- [a, n, 1, 200]\n", "invalid type: sequence, expected struct Example",
            "invalid type: sequence, expected struct ExampleMeta" },
        { "response given as every null", "examples:\n- id: a\n  name: n\n  ts: 1\n  status: 200\n  response: ~\n" + spec, "", "" },
    };
    // The two forms differ where a row touches a key that the listing form skips: `ts` given twice
    // fails for Example, while ExampleMeta reads on. An item with nothing after its dash is
    // treated as having no fields, so `id` is reported missing. Status must fit 16 bits in both
    // forms.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto example = codec::from_yaml<ExamplesDocument<Example>>(c.document);
        if (std::string_view(c.example_error).empty()) {
            ASSERT_TRUE(example) << example.error().message();
            // The one row that reads as a full example gives `response: ~`, so null must count as
            // absent.
            EXPECT_FALSE(example->examples.at(0).response);
        } else {
            ASSERT_FALSE(example);
            // Only the start of the message is fixed, so further text may follow it.
            EXPECT_TRUE(example.error().message().starts_with(c.example_error)) << example.error().message();
        }
        auto meta = codec::from_yaml<ExamplesDocument<ExampleMeta>>(c.document);
        if (std::string_view(c.meta_error).empty()) {
            ASSERT_TRUE(meta) << meta.error().message();
            continue;
        }
        ASSERT_FALSE(meta);
        EXPECT_TRUE(meta.error().message().starts_with(c.meta_error)) << meta.error().message();
    }
}

TEST(Example, JsonValueReaderAsCommandArgument)
{
    const std::string spec = R"({"method":"GET","url":"u"})";
    // A JSON value may give the struct as a list in field order, which the YAML reader refuses in
    // the test above: id, name, ts, status, spec, response. Five elements are enough because the
    // response is optional. The argument and command names passed here appear in the error texts
    // below.
    auto five = codec::read_argument<Example>(nlohmann::json { { "example", nlohmann::json::parse(R"(["i","n",1,200,)" + spec + "]") } },
        "example", "save_example");
    ASSERT_TRUE(five) << five.error();
    EXPECT_FALSE(five->response);

    // Four elements leave out the required `spec`; the message counts 6 fields, the optional one
    // included.
    auto four = codec::read_argument<Example>(nlohmann::json { { "example", nlohmann::json::parse(R"(["i","n",1,200])") } }, "example",
        "save_example");
    ASSERT_FALSE(four);
    EXPECT_EQ(four.error(), "invalid args `example` for command `save_example`: invalid length 4, expected struct Example with 6 elements");

    // The null fills the sixth place, so the 1 is a seventh element and one too many.
    auto seven = codec::read_argument<Example>(
        nlohmann::json { { "example", nlohmann::json::parse(R"(["i","n",1,200,)" + spec + ",null,1]") } }, "example", "save_example");
    ASSERT_FALSE(seven);
    EXPECT_EQ(seven.error(), "invalid args `example` for command `save_example`: invalid length 7, expected fewer elements in array");

    auto missing = codec::read_argument<Example>(nlohmann::json::object(), "example", "save_example");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "invalid args `example` for command `save_example`: command save_example missing required key example");

    auto object = codec::from_json_value<Example>(codec::to_json_value(rich_example()));
    ASSERT_TRUE(object) << object.error().message();
    EXPECT_EQ(*object, rich_example());
}
