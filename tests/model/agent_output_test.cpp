// Agent output settings: the defaults are left out (their compact JSON is
// hashed into approvals, so it is pinned byte for byte), the capture label is
// byte-exact, and the word of a capture's source is matched exactly.
#include "codec/codec.h"
#include "model/agent_output.h"

#include <gtest/gtest.h>

namespace codec = quoll::codec;
using namespace quoll::model;

// The UTF-8 bytes of the arrow U+2192, written as escapes so that the expected labels do not
// depend on how the source file is encoded.
static const char* ARROW = "\xE2\x86\x92";

TEST(AgentOutput, CompactJsonForms)
{
    const Capture header_capture { CaptureSource::Header, "X-Token", "token" };
    const struct {
        const char* name;
        AgentOutput output;
        const char* json;
    } cases[] = {
        { "default", {}, "{}" },
        { "secret only", { true, {} }, R"({"secret":true})" },
        { "capture only", { false, { header_capture } }, R"({"capture":[{"from":"header","path":"X-Token","into":"token"}]})" },
        { "both", { true, { { CaptureSource::Body, "/access_token", "t" }, header_capture } },
            R"({"secret":true,"capture":[{"from":"body","path":"/access_token","into":"t"},{"from":"header","path":"X-Token","into":"token"}]})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(codec::to_json_compact(c.output), c.json);
        // is_default() and the text "{}" have to agree in both directions. A default that printed
        // a key would change the hashed bytes, and other settings that printed "{}" would be lost
        // when read back.
        EXPECT_EQ(c.output.is_default(), std::string_view(c.json) == "{}");
        auto back = codec::from_json_text<AgentOutput>(c.json);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(*back, c.output);
        // The YAML text itself is not pinned for these rows. It only has to read back to an equal
        // value, and the text is printed if it does not.
        auto from_yaml = codec::from_yaml<AgentOutput>(codec::to_yaml(c.output));
        ASSERT_TRUE(from_yaml) << from_yaml.error().message() << "\n" << codec::to_yaml(c.output);
        EXPECT_EQ(*from_yaml, c.output);
    }
    EXPECT_EQ(codec::to_yaml(AgentOutput {}), "{}\n");
}

TEST(AgentOutput, Labels)
{
    EXPECT_EQ((Capture { CaptureSource::Body, "/access_token", "token" }).label(), std::string("body /access_token ") + ARROW + " {{token}}");
    EXPECT_EQ((Capture { CaptureSource::Header, "X-Request-Id", "rid" }).label(), std::string("header X-Request-Id ") + ARROW + " {{rid}}");
    // Nothing trimmed: an empty path leaves two blanks around it.
    EXPECT_EQ((Capture { CaptureSource::Header, "", " x " }).label(), std::string("header  ") + ARROW + " {{ x }}");
    // One label for each capture, in the order of the list.
    EXPECT_EQ(capture_labels({ { CaptureSource::Body, "/a", "a" }, { CaptureSource::Header, "b", "b" } }),
        (std::vector<std::string> { std::string("body /a ") + ARROW + " {{a}}", std::string("header b ") + ARROW + " {{b}}" }));
}

TEST(AgentOutput, JsonValueReader)
{
    // A row without an expected value must fail with exactly the given message. Records are read
    // from an object by key or from an array by position. AgentOutput may be cut short, so [true]
    // sets secret and leaves capture empty, but a Capture needs all three places and ["body","/p"]
    // fails with length 2. Null does not stand for a missing key: leaving secret out gives false,
    // while "secret":null is an error.
    const struct {
        const char* name;
        const char* input;
        std::optional<AgentOutput> expected;
        const char* error = "";
    } cases[] = {
        { "empty object", "{}", AgentOutput {} },
        { "secret false", R"({"secret":false})", AgentOutput {} },
        { "secret true, empty capture", R"({"secret":true,"capture":[]})", AgentOutput { true, {} } },
        { "word in a one-key object", R"({"capture":[{"from":{"body":null},"path":"/a","into":"a"}]})",
            AgentOutput { false, { { CaptureSource::Body, "/a", "a" } } } },
        { "capitalised word", R"({"capture":[{"from":"Header","path":"a","into":"a"}]})", std::nullopt,
            "unknown variant `Header`, expected `body` or `header`" },
        { "capture without into", R"({"capture":[{"from":"body","path":"/a"}]})", std::nullopt, "missing field `into`" },
        { "secret null", R"({"secret":null})", std::nullopt, "invalid type: null, expected a boolean" },
        { "capture null", R"({"capture":null})", std::nullopt, "invalid type: null, expected a sequence" },
        { "empty array", "[]", AgentOutput {} },
        { "array of true", "[true]", AgentOutput { true, {} } },
        { "array of the text true", R"(["true"])", std::nullopt, "invalid type: string \"true\", expected a boolean" },
        { "array of three", "[true,[],1]", std::nullopt, "invalid length 3, expected fewer elements in array" },
        { "positional capture", R"([false,[["body","/p","v"]]])", AgentOutput { false, { { CaptureSource::Body, "/p", "v" } } } },
        { "short capture", R"([false,[["body","/p"]]])", std::nullopt, "invalid length 2, expected struct Capture with 3 elements" },
        { "long capture", R"([false,[["body","/p","v","w"]]])", std::nullopt, "invalid length 4, expected fewer elements in array" },
        { "a number", "1", std::nullopt, "invalid type: integer `1`, expected struct AgentOutput" },
        { "capture a text", R"({"capture":["x"]})", std::nullopt, "invalid type: string \"x\", expected struct Capture" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The inputs are all well-formed JSON, so a failing row fails in the typed reader and not
        // in the parser.
        auto read = codec::from_json_value<AgentOutput>(nlohmann::json::parse(c.input));
        if (c.expected) {
            ASSERT_TRUE(read) << read.error().message();
            EXPECT_EQ(*read, *c.expected);
            // A row that should succeed is finished here; the checks after the branch are for
            // failing rows only.
            continue;
        }
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message(), c.error);
    }
}

TEST(AgentOutput, Yaml)
{
    // The YAML rules differ from the JSON ones. A key with nothing after it reads as an empty list
    // for capture, while "~" is a null and is refused. TRUE is a boolean but yes is a text. Plain
    // numbers are accepted where a text is wanted, so path: 404 becomes "404". A sequence is not
    // taken in place of the record, although JSON allows an array there.
    const struct {
        const char* name;
        const char* input;
        std::optional<AgentOutput> expected;
        const char* error = "";
    } cases[] = {
        { "empty node", "secret:\n", std::nullopt, "invalid type" }, // an empty value is no boolean
        { "empty mapping", "{}\n", AgentOutput {} },
        { "TRUE", "secret: TRUE\n", AgentOutput { true, {} } },
        { "yes is no boolean", "secret: yes\n", std::nullopt, "invalid type: string \"yes\", expected a boolean" },
        { "empty capture list", "capture:\n", AgentOutput {} },
        { "capture tilde", "capture: ~\n", std::nullopt, "invalid type: null, expected a sequence" },
        { "empty capture item", "capture:\n-\n", std::nullopt, "missing field `from`" },
        { "numbers are texts", "capture:\n- from: header\n  path: 404\n  into: 1\n",
            AgentOutput { false, { { CaptureSource::Header, "404", "1" } } } },
        { "sequence in place of the record", "- true\n", std::nullopt, "invalid type: sequence, expected struct AgentOutput" },
        { "capture twice", "capture: []\ncapture: []\n", std::nullopt, "duplicate field `capture`" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = codec::from_yaml<AgentOutput>(c.input);
        if (c.expected) {
            ASSERT_TRUE(read) << read.error().message();
            EXPECT_EQ(*read, *c.expected);
            continue;
        }
        ASSERT_FALSE(read);
        // Only the start of the message is compared, which lets a row give just the part that
        // matters, as the first one does with "invalid type".
        EXPECT_TRUE(read.error().message().starts_with(c.error)) << read.error().message();
    }
}

namespace {
// A holder that leaves the settings out when they are the default, as the
// saved request does.
struct Holder {
    std::string name;
    AgentOutput agent_output;
};
}

// The specialisation has to stand before the first codec call on Holder further down, because a
// template may not be specialised after it has been instantiated for that type.
template <>
struct quoll::codec::Record<Holder> {
    static constexpr std::string_view name = "Holder";
    // The order of the fields is the order in which the keys are written. omit_when asks its
    // predicate about the value on writing and drops the whole key when it holds, so a default
    // leaves only the name.
    static constexpr auto fields = std::tuple {
        field("name", &Holder::name),
        field("agentOutput", &Holder::agent_output).omit_when(if_default_output),
    };
};

TEST(AgentOutput, HolderLeavesDefaultSettingsOut)
{
    // A missing key, an empty mapping and an empty value all read as the default settings, and all
    // three are written back in the same shortest form. Saving a file again therefore removes the
    // needless key.
    for (const char* yaml : { "name: a\n", "name: a\nagentOutput: {}\n", "name: a\nagentOutput:\n" }) {
        SCOPED_TRACE(yaml);
        auto read = codec::from_yaml<Holder>(yaml);
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_TRUE(read->agent_output.is_default());
        EXPECT_EQ(codec::to_yaml(*read), "name: a\n");
    }
    // Once secret is true the key is kept, and the inner record still leaves out its empty capture
    // list.
    EXPECT_EQ(codec::to_json_compact(Holder { "a", { true, {} } }), R"({"name":"a","agentOutput":{"secret":true}})");
}
