// Differential checks against Python: the YAML writer's output must load in
// PyYAML as the same texts, and compact JSON must equal Python's
// json.dumps(..., separators=(",", ":"), ensure_ascii=False) byte for byte.
#include "codec/codec.h"
#include "model/key_value.h"
#include "support/process.h"

#include <gtest/gtest.h>
#include <sstream>

namespace codec = quoll::codec;
using quoll::model::KeyValue;

// The script goes on the command line and the input through a file, whose path the scripts read
// from sys.argv[1]. EXPECT is used because ASSERT cannot return from a function with a result, so
// the output is returned even after a failing exit.
static std::string run_python(const std::string& script, const std::string& input)
{
    auto result = quoll::test::run_command("python3 -c " + quoll::test::shell_quote(script), input, quoll::test::InputVia::FileArgument);
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
}

// Many of these change type if written to YAML without quotes: PyYAML reads yes as a boolean and
// 1:20 as the base-60 integer 80. Others hold indicators, line breaks or control characters. The
// literal with \x01 is split because the b of "byte" is a hex digit and would join the escape.
static const std::vector<std::string> TRICKY_TEXTS = {
    "", "~", "null", "Null", "NULL", "yes", "No", "on", "OFF", "y", "n", "true", "False", "0x1F", "0o17", "0b101",
    "012", "1_000", "1:20", "-1", "+1", "1.5", "1e3", ".inf", "-.Inf", ".nan", "2001-12-14", "=", "<<", ": ", "a: b",
    "a:b", "key:", "#", "a #b", "a#b", "- x", "-", "?", "[x]", "{x}", "*x", "&x", "!x", "|", ">", "%x", "@x", "`x",
    "'single'", "\"double\"", " leading", "trailing ", "tab\there", "line\nbreak", "ends with newline\n",
    "two\n\nlines\n\n", "\nleading newline", "  indented\nblock", "crlf\r\n", "nul\x01" "byte", "del\x7f",
    "ünïcødé", "日本語", "emoji 😀", "nel\xC2\x85", "ls\xE2\x80\xA8", "bom\xEF\xBB\xBF", "---", "...", "plain text",
    "http://example.com/a?b=c#d", "{{baseUrl}}/users", "$timestamp", "C:\\path\\to", "back\\slash",
    "script();\nif (a) {\n  b();\n}\n", "# comment\nnot: a map\n",
};

TEST(YamlWriterOracle, PyYamlReadsTheSameTexts)
{
    std::vector<KeyValue> entries;
    for (const auto& text : TRICKY_TEXTS)
        entries.push_back({ text, text, true });
    std::string yaml = codec::emit_yaml(codec::to_ordered_json(entries));

    // PyYAML hands back the values; Python re-serialises them as JSON for us to compare.
    std::string script = "import json,sys,yaml; d=yaml.safe_load(open(sys.argv[1],encoding=\"utf-8\")); "
                         "print(json.dumps([[e[\"key\"],e[\"value\"],e[\"enabled\"]] for e in d]))";
    auto loaded = nlohmann::json::parse(run_python(script, yaml));
    // Stops the test on a wrong count, as the loop below indexes both lists by the same number.
    ASSERT_EQ(loaded.size(), TRICKY_TEXTS.size()) << yaml;
    for (size_t i = 0; i < TRICKY_TEXTS.size(); ++i) {
        SCOPED_TRACE(TRICKY_TEXTS[i]);
        // get throws if the loaded value is not a string, so a text that came back as a null or
        // number cannot pass.
        EXPECT_EQ(loaded[i][0].get<std::string>(), TRICKY_TEXTS[i]) << yaml;
        EXPECT_EQ(loaded[i][1].get<std::string>(), TRICKY_TEXTS[i]);
        EXPECT_EQ(loaded[i][2].get<bool>(), true);
    }

    // And our own reader agrees.
    auto back = codec::from_yaml<std::vector<KeyValue>>(yaml);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, entries);
}

TEST(JsonWriterOracle, CompactJsonMatchesPythonByteForByte)
{
    auto data = nlohmann::ordered_json::array();
    // The parity of the byte length mixes both booleans in: "" has length 0 and gives true, "~"
    // has length 1 and gives false.
    for (const auto& text : TRICKY_TEXTS)
        data.push_back(codec::to_ordered_json(KeyValue { text, text, text.size() % 2 == 0 }));
    data.push_back(nlohmann::ordered_json { { "z", 1 }, { "a", -2 }, { "m", 0.1 }, { "f", 100.0 }, { "e", 1e20 },
        { "u", 18446744073709551615ull }, { "n", nullptr }, { "l", nlohmann::ordered_json::array() } });
    std::string ours = codec::dump_compact(data);

    // Python reads our output and must write the same bytes back. A float spelled 1e20, for
    // example, would return as 1e+20. It uses sys.stdout.write because print would add a newline.
    std::string script = "import collections,json,sys; d=json.load(open(sys.argv[1],encoding=\"utf-8\"),"
                         "object_pairs_hook=collections.OrderedDict); "
                         "sys.stdout.write(json.dumps(d,separators=(\",\",\":\"),ensure_ascii=False))";
    EXPECT_EQ(run_python(script, ours), ours);
}
