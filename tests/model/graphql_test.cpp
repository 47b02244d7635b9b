// The GraphQL payload: pinned bytes for the rules' own examples and edge
// cases, and a differential check against Python's json.dumps(...,
// sort_keys=True, separators=(",", ":"), ensure_ascii=False) on a corpus of
// variables texts (see graphql_oracle.py for the few readings it aligns).
#include "model/graphql.h"
#include "model/graphql_internal.h"
#include "support/process.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using quoll::model::graphql_payload;
namespace internal = quoll::model::graphql_internal;

static std::string nested_arrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }
static std::string nested_objects(size_t depth)
{
    std::string text;
    for (size_t i = 0; i < depth; ++i)
        text += "{\"a\":";
    text += "1";
    return text + std::string(depth, '}');
}

TEST(GraphQlPayload, PinnedBytes)
{
    struct Case {
        const char* name;
        std::string query;
        std::string variables;
        std::string payload;
    };
    const Case cases[] = {
        { "no variables", "{ me }", "", R"({"query":"{ me }"})" },
        { "empty query, blank variables", "", " \t\r\n\v\f ", R"({"query":""})" },
        { "keys sorted, blanks dropped, 2.50 reprinted", "q", "  {\"b\": 1,\n \"a\": 2.50}\n", R"({"query":"q","variables":{"a":2.5,"b":1}})" },
        { "object never closed", "q", "{\"a\": 1", R"({"query":"q","variables":{}})" },
        { "null", "q", "null", R"({"query":"q","variables":null})" },
        { "array", "q", "[1, \"x\", true, false, null]", R"({"query":"q","variables":[1,"x",true,false,null]})" },
        { "string", "q", "\"s\"", R"({"query":"q","variables":"s"})" },
        { "empty object then other characters", "q", "{} x", R"({"query":"q","variables":{}})" },
        { "between no-break spaces", "q", "\u00a0{\"a\":1}\u00a0", R"({"query":"q","variables":{"a":1}})" },
        { "between other White_Space", "q", "\u2028\u3000[1]\u205f\u0085", R"({"query":"q","variables":[1]})" },
        { "byte-order mark first", "q", "\ufeff{\"a\":1}", R"({"query":"q","variables":{}})" },
        { "zero-width space is not White_Space", "q", "\u200b[1]", R"({"query":"q","variables":{}})" },
        { "information separator is not White_Space", "q", "\x1c[1]", R"({"query":"q","variables":{}})" },
        { "no-break space between tokens", "q", "[1,\u00a02]", R"({"query":"q","variables":{}})" },
        { "vertical tab between tokens", "q", "[1,\v2]", R"({"query":"q","variables":{}})" },
        { "1e2", "q", "1e2", R"({"query":"q","variables":100.0})" },
        { "minus zero", "q", "-0", R"({"query":"q","variables":-0.0})" },
        { "minus zero float", "q", "[-0.0, 0.0, 0]", R"({"query":"q","variables":[-0.0,0.0,0]})" },
        { "exponent form", "q", "[1e100, 1e16, 1e15, 1e-5, 1e-4, 5e-324, 1.7976931348623157e308]",
            R"({"query":"q","variables":[1e+100,1e+16,1000000000000000.0,1e-05,0.0001,5e-324,1.7976931348623157e+308]})" },
        { "integers of 64 bits keep their digits", "q", "[18446744073709551615, -9223372036854775808, 9223372036854775808]",
            R"({"query":"q","variables":[18446744073709551615,-9223372036854775808,9223372036854775808]})" },
        { "wider integers are doubles", "q", "[18446744073709551616, -9223372036854775809, 100000000000000000000]",
            R"({"query":"q","variables":[1.8446744073709552e+19,-9.223372036854776e+18,1e+20]})" },
        { "beyond a double does not parse", "q", "[1e400]", R"({"query":"q","variables":{}})" },
        { "below a double is zero", "q", "[1e-400, -1e-400]", R"({"query":"q","variables":[0.0,-0.0]})" },
        { "NaN is not JSON", "q", "NaN", R"({"query":"q","variables":{}})" },
        { "leading zero", "q", "01", R"({"query":"q","variables":{}})" },
        { "127 levels", "q", nested_arrays(127), R"({"query":"q","variables":)" + nested_arrays(127) + "}" },
        { "128 levels", "q", nested_arrays(128), R"({"query":"q","variables":{}})" },
        { "127 object levels", "q", nested_objects(127), R"({"query":"q","variables":)" + nested_objects(127) + "}" },
        { "128 object levels", "q", nested_objects(128), R"({"query":"q","variables":{}})" },
        { "a key twice keeps the last", "q", R"({"a":1,"a":{"c":2,"b":3}})", R"({"query":"q","variables":{"a":{"b":3,"c":2}}})" },
        { "lone surrogate does not parse", "q", R"("\ud800")", R"({"query":"q","variables":{}})" },
        { "surrogate pair", "q", R"("\ud83d\ude00")", R"({"query":"q","variables":"😀"})" },
        { "raw tab inside a string", "q", "\"a\tb\"", R"({"query":"q","variables":{}})" },
        { "escapes reprinted minimally", "q", R"("\u0041\/\u00e9\u001F\u007f")", "{\"query\":\"q\",\"variables\":\"A/é\\u001f\x7f\"}" },
        { "query escapes", "a\"b\\c\n\t\x01\x7fé", "", "{\"query\":\"a\\\"b\\\\c\\n\\t\\u0001\x7fé\"}" },
        { "invalid UTF-8 in variables", "q", "\"\xff\"", R"({"query":"q","variables":{}})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(graphql_payload(c.query, c.variables), c.payload);
    }
}

TEST(GraphQlPayload, FormatsDoublesAsPythonRepr)
{
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        { 0.0, "0.0" }, { -0.0, "-0.0" }, { 2.5, "2.5" }, { 100.0, "100.0" }, { 0.1, "0.1" }, { 1e16, "1e+16" }, { 1e15, "1000000000000000.0" },
        { 123456789012345678.0, "1.2345678901234568e+17" }, { 1e-4, "0.0001" }, { 1e-5, "1e-05" }, { 1.5e-7, "1.5e-07" }, { 1e100, "1e+100" },
        { 5e-324, "5e-324" }, { 0.30000000000000004, "0.30000000000000004" }, { -1234.5, "-1234.5" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(internal::format_double(c.value), c.text);
    }
}

// The oracle runs once over the whole corpus: input through a temporary file,
// one payload per output line.
static std::vector<std::string> python_payloads(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    nlohmann::json input = nlohmann::json::array();
    for (const auto& [query, variables] : pairs)
        input.push_back({ query, variables });
    auto result = quoll::test::run_command("python3 " QUOLL_SOURCE_DIR "/tests/model/graphql_oracle.py", input.dump(),
        quoll::test::InputVia::FileArgument);
    EXPECT_EQ(result.status, 0) << result.output;
    const std::string& output = result.output;
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        lines.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A deterministic generator (splitmix64) for the number corpus.
static uint64_t next_random(uint64_t& state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

static std::vector<std::string> variables_corpus()
{
    std::vector<std::string> corpus = {
        "", " ", "\t\n\r", "\u00a0\u3000\u2028", "null", "true", "false", "0", "-0", "-0.0", "0.0", "1", "-1", "2.50", "1e2", "1E2", "1e+2", "1e-2",
        "1.5e300", "1e100", "1e16", "1e15", "0.0001", "0.00001", "1e-7", "5e-324", "2e-324", "1e-400", "-1e-400", "1.7976931348623157e308",
        "1.7976931348623159e308", "1e400", "-1e400", "9007199254740993", "9223372036854775807", "9223372036854775808", "-9223372036854775808",
        "-9223372036854775809", "18446744073709551615", "18446744073709551616", "100000000000000000000", "-100000000000000000000",
        "123456789012345678901234567890", "0.1", "0.30000000000000004", "3.141592653589793", "1.0", "100.0", "1e21", "1e22",
        "12345678901234567.0", "NaN", "Infinity", "-Infinity", "01", "1.", ".5", "+1", "-", "--1", "1e", "0x10", "1.0e+", "-01",
        R"("")", R"("a\"b\\c\/d")", R"("\b\f\n\r\t")", R"("\u0000\u001f\u007f\u0080")", "\"é日本😀\"", R"("\u00e9\ud83d\ude00")",
        R"("\u2028\u2029")", "\"\x7f\"", "\"tab\there\"", "\"line\nbreak\"", R"("\x")", R"("\u12")", R"("\uD83D\uDE00")",
        R"({"b":1,"a":2})", R"({"a":1,"a":2})", "{\"é\":1,\"z\":2,\"Z\":3,\"\":4,\"😀\":5,\"\uffff\":6,\"\u00ff\":7}",
        R"({"x":{"b":[1,{"d":null,"c":true}],"a":"s"}})", " { } ", "[ ]", "[1, [2, [3]]]", R"({"a":1,})", "[1,]", "{} x", "{}{}",
        R"({"a" 1})", "{1:2}", "[1 2]", "\ufeff{}", "\ufeff[1]", "[1]\ufeff", "\u00a0{\"a\":1}\u00a0", "\u2028[1]\u2029", "\v[1]\f",
        "\x1c[1]", "\x1f[1]\x1d", "\u200b[1]", "[1,\u00a02]", "[1,\v2]", "\r\n\t [1] \r\n", "\u0085\u1680\u2000\u200a\u202f\u205f[true]",
        "{\"a\":[1.25e-3,-7E+8,6.02214076e23,-1.6e-19,1e-310]}", R"({"n":{"m":{"o":[{},[],"",0,-0]}}})",
    };
    for (size_t depth : { 1, 2, 64, 126, 127, 128, 129, 200 }) {
        corpus.push_back(nested_arrays(depth));
        corpus.push_back(nested_objects(depth));
    }
    // Mixed nesting that reaches exactly 127 and 128 levels.
    for (size_t depth : { 127, 128 }) {
        std::string text;
        for (size_t i = 0; i < depth; ++i)
            text += (i % 2) ? "[" : "{\"k\":";
        text += "0";
        for (size_t i = depth; i-- > 0;)
            text += (i % 2) ? "]" : "}";
        corpus.push_back(text);
    }
    uint64_t state = 2024;
    std::string numbers = "[";
    for (int i = 0; i < 400; ++i) {
        uint64_t bits = next_random(state);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value))
            continue;
        char text[64];
        std::snprintf(text, sizeof text, (i % 2) ? "%.17g" : "%.6g", value);
        numbers += (numbers.size() > 1 ? "," : "") + std::string(text);
        corpus.push_back(text);
    }
    corpus.push_back(numbers + "]");
    for (int exponent = -330; exponent <= 310; exponent += 7) {
        corpus.push_back("1e" + std::to_string(exponent));
        corpus.push_back("-4.9406564584124654e" + std::to_string(exponent));
        corpus.push_back("123456789.987654321e" + std::to_string(exponent));
    }
    for (int i = 0; i < 100; ++i) {
        uint64_t value = next_random(state) >> (i % 64);
        corpus.push_back(std::to_string(value));
        corpus.push_back("-" + std::to_string(value));
        corpus.push_back(std::to_string(value) + "0"); // often beyond 64 bits
    }
    return corpus;
}

TEST(GraphQlPayload, MatchesPythonJsonDumps)
{
    const std::vector<std::string> queries = {
        "", "{ me }", "query($id: ID!) { node(id: $id) { id } }", "\"quoted\" \\ back", "tab\tnl\nctrl\x01\x1f del\x7f", "é 日本 😀", "\u2028",
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    auto corpus = variables_corpus();
    for (size_t i = 0; i < corpus.size(); ++i)
        pairs.emplace_back(queries[i % queries.size()], corpus[i]);
    auto expected = python_payloads(pairs);
    ASSERT_EQ(expected.size(), pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
        SCOPED_TRACE(nlohmann::json(pairs[i].second).dump());
        EXPECT_EQ(graphql_payload(pairs[i].first, pairs[i].second), expected[i]);
    }
}
