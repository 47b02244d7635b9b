// Differential checks against Node's built-in URL and URLSearchParams (WHATWG
// URL Standard implementations): every field of every parse, the
// URLSearchParams round trip of each query, and the form-urlencoded parser
// and serializer. Node 20 predates two 2025 changes of the standard that we
// follow (the caret in paths, a space before "?" or "#" in an opaque path),
// skips the CheckBidi rule of UTS #46 and, since Unicode 15.1, its refusal of
// "xn--" labels that decode to ASCII only, drops the empty segment after a
// final ".." in host-less non-special paths, and resolves "x#f" against an
// opaque base. No input here touches those; url_test.cpp and host_test.cpp
// pin our behaviour there.
#include "support/process.h"
#include "url/form_urlencoded.h"
#include "url/url.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

using quoll::url::Url;
namespace url = quoll::url;

namespace {

class Case {
public:
    std::string input;
    std::optional<std::string> base;
};

}

static bool node_is_available()
{
    return std::system("node --version >/dev/null 2>&1") == 0;
}

// Runs `script` with `node -e`, handing it the path of a file holding `input`;
// returns what the script prints. The script must not contain a single quote.
static std::string run_node(const std::string& script, const std::string& input)
{
    EXPECT_EQ(script.find('\''), std::string::npos);
    auto result = quoll::test::run_command("node -e '" + script + "'", input, quoll::test::InputVia::FileArgument);
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
}

static const std::vector<Case>& url_cases()
{
    static const std::vector<Case> cases = [] {
        std::vector<Case> list;
        auto add = [&](std::string input) { list.push_back({ std::move(input), std::nullopt }); };
        auto add_with_base = [&](std::string input, std::string base) { list.push_back({ std::move(input), std::move(base) }); };

        // Upper case schemes and hosts; non-special hosts keep their case.
        add("HTTP://EXAMPLE.COM/Path");
        add("HtTpS://Example.Com:443/A?B#C");
        add("FOO://Host/Path");
        add("WS://EXAMPLE.com:80/x");
        add("MAILTO:User@Example.COM");
        add("FILE:///X");

        // Default ports, and ports that are not the default.
        add("http://example.com:80/");
        add("https://example.com:443/");
        add("ws://example.com:80/");
        add("wss://example.com:443/");
        add("ftp://example.com:21/");
        add("http://example.com:443/");
        add("https://example.com:80/");
        add("wss://example.com:80/");
        add("http://example.com:0080/");
        add("http://example.com:0/");
        add("foo://example.com:80/");
        add("http://example.com:65535/");
        add("http://example.com:65536/");
        add("http://example.com:99999999999999999999/");
        add("http://example.com:-1/");
        add("http://example.com:8a/");
        add("http://example.com:");
        add("http://example.com:/x");
        add("http://example.com:80:80/");

        // Userinfo.
        add("http://user:pass@example.com/");
        add("http://us er:p@ss@example.com/");
        add("http://user:pa:ss@example.com/");
        add("http://a:b@c:d@example.com/");
        add("http://@example.com/");
        add("http://:@example.com/");
        add("http://:pass@example.com/");
        add("http://user@/");
        add("http://user:pass@/x");
        add("http://a%40b:c%3Ad@example.com/");
        add("http://\u00fc:\u00df@example.com/");
        add("https://us;er=1:p[w]|x@example.com:8080/p");
        add("http://us\"er`{}^'@example.com/");
        add("foo://user:pass@host/");
        add("redis://:secret@localhost:6379/0");

        // IDNA.
        add("http://b\u00fccher.de/");
        add("http://xn--bcher-kva.de/");
        add("http://XN--BCHER-KVA.de/");
        add("http://\uff25\uff38\uff21\uff2d\uff30\uff2c\uff25\uff0ecom/");
        add("http://example\u3002com/");
        add("http://xn--a.com/");
        add("http://xn--/");
        add("http://fa\u00df.de/");
        add("http://\u65e5\u672c\u8a9e.jp/");
        add("http://a\u00adb.com/");
        add("http://\u00ad/");
        add("http://xn--ls8h.la/");
        add("http://\u2615.us/");
        add("http://-abc-.com/");
        add("http://ab--cd.com/");
        add("http://a_b.com/");
        add("http://%F0%9F%92%A9.com/");
        add("http://%41.com/");
        add("http://ex%20ample.com/");
        add("http://ex%ample.com/");
        add("http://\u0645\u062b\u0627\u0644.\u0625\u062e\u062a\u0628\u0627\u0631/");
        add("http://a\u200cb.com/");
        add("http://\u2167.com/");
        add("http://\u0130.com/");
        add("http://example.com./");
        add("http://a..b/");
        add("http://.example.com/");
        add("http://exa<mple.com/");
        add("http://exa|mple.com/");
        add("http://exa^mple.com/");
        add("http://\ufffd.com/");
        add("foo://b\u00fccher.de/");
        add("foo://B%C3%BCcher.de/");

        // IPv4.
        add("http://0x7f.1/");
        add("http://127.1/");
        add("http://2130706433/");
        add("http://1.2.3.4.5/");
        add("http://256.256.256.256/");
        add("http://0177.0.0.1/");
        add("http://0x7F000001/");
        add("http://127.0.0.1./");
        add("http://127.0.0.1../");
        add("http://1.2.3.09/");
        add("http://09.a/");
        add("http://a.0x/");
        add("http://0x/");
        add("http://4294967295/");
        add("http://4294967296/");
        add("http://1.16777215/");
        add("http://1.16777216/");
        add("http://0x100.1/");
        add("http://1.2.3/");
        add("http://example.1/");
        add("http://1e1/");
        add("http://%30x7f.1/");
        add("http://\uff11\uff12\uff17.0.0.1/");
        add("http://1..2/");
        add("http://00000000000000000000000000000000000000001/");
        add("foo://1.2.3.4.5/");
        add("foo://0x7f.1/");

        // IPv6.
        add("http://[::1]/");
        add("http://[0:0:0:0:0:0:0:1]/");
        add("http://[::ffff:1.2.3.4]/");
        add("http://[1:0:0:2:0:0:0:3]/");
        add("http://[1:0:0:2:0:0:3:4]/");
        add("http://[1:0:2:3:4:5:6:7]/");
        add("http://[1:2:3:4:5:6:7:8]/");
        add("http://[1::]/");
        add("http://[::]/");
        add("http://[FFFF::ABCD]/");
        add("http://[0001:0002::]/");
        add("http://[::1]:8080/");
        add("http://[::127.0.0.1]/");
        add("http://[1:2:3:4:5:6:1.2.3.4]/");
        add("http://[1:2:3:4:5:6:7::]/");
        add("http://[1:2:3:4:5:6:7:8:9]/");
        add("http://[1::2::3]/");
        add("http://[:1]/");
        add("http://[1:]/");
        add("http://[::1.2.3]/");
        add("http://[::1.2.3.4.5]/");
        add("http://[::01.2.3.4]/");
        add("http://[::256.0.0.1]/");
        add("http://[1:2:3:4:5:6:7:1.2.3.4]/");
        add("http://[::1/");
        add("http://[g::1]/");
        add("http://[::1%25eth0]/");
        add("http://[12345::]/");
        add("http://[::1]x/");
        add("http://[]/");
        add("foo://[::1]:99/p");
        add("foo://[::1/");

        // Spaces, tabs and newlines.
        add("  http://example.com/  ");
        add("\thttp://exa\tmple.com/p\na\rth");
        add("\x01http://example.com/\x1f");
        add("ht\ntp://example.com/");
        add("http://example.com/a b");
        add("http://exa mple.com/");
        add("http://example.com/\x7f\x01");

        // Backslashes: separators in special URLs only.
        add("http:\\\\example.com\\a\\b");
        add("http://example.com\\a?b\\c#d\\e");
        add("foo://example.com\\a");
        add("http:/\\/example.com/");
        add("https:example.com");
        add("http:///example.com/");
        add("http:\\/\\/\\example.com");

        // Dot segments.
        add("http://a/./b/../c");
        add("http://a/b/c/%2e%2E/d");
        add("http://a/b/..");
        add("http://a/b/.");
        add("http://a/.././../x");
        add("http://a/b/%2e");
        add("http://a/b/.%2E/c");
        add("http://a/b/..%2f");
        add("http://a/b/...");
        add("http://a/b/c?x/../y#/../z");
        add("foo://a/b/../c");
        add("foo:/a/../../b");
        add("web+demo:/.//not-a-host/");
        add("non-spec:/..//p");
        add("foo:/.//x/../y");

        // Queries: the apostrophe is escaped in special URLs only.
        add("http://a/?q='x'");
        add("foo://a/?q='x'");
        add("ws://a/?'");
        add("wss://a/?'");
        add("http://a/?q=\"<>`{}|^");
        add("http://a/?a b");
        add("foo://a/?a b");
        add("http://a/?\u00e9\u20ac");
        add("http://a/?%zz%");
        add("http://a/?");
        add("http://a/??");
        add("http://a/?a=1&b=2#frag");
        add("http://a/?a=b+c&d=e%20f&&g");

        // Fragments.
        add("http://a/#f g");
        add("http://a/#`<>\"{}");
        add("http://a/#");
        add("http://a/#\u00e9");
        add("http://a/#a#b");
        add("http://a/#?x");

        // Opaque paths.
        add("mailto:user@example.com");
        add("mailto:User@Example.COM?subject=Hi%20There");
        add("data:text/plain,hello");
        add("data:,A%20brief%20note");
        add("javascript:alert(1)");
        add("javascript:alert(\"x\")#frag");
        add("urn:isbn:0451450523");
        add("sc:\u00e9");
        add("about:blank");
        add("mailto:a\x01" "b");
        add("sc:a b");
        add("sc:\\x");

        // Relative references.
        std::string base = "http://example.com/a/b/c?q#f";
        for (const char* relative : { "//other.com/x", "?q2", "#f2", "../x", "./x", "x", "/x", "", "..", "../../../../x",
                 "http:foo", "https:foo", "\\\\other/x", "/\\other", "?", "#", ";x", "//", "///x", "//user@h:1" })
            add_with_base(relative, base);
        add_with_base("../c?x", "foo://h/a/b");
        add_with_base("?x", "foo://h/a/b");
        add_with_base("//g", "foo://h/a/b");
        add_with_base("foo:bar", "foo://h/a/b");
        add_with_base("#f", "mailto:x@y");
        add_with_base("y", "mailto:x@y");
        add_with_base("?x", "data:text/plain,hi");
        add_with_base("x", "http://example.com");
        add_with_base("b", "file:///a/c");
        add_with_base("//host/b", "file:///a/c");
        add_with_base("?q", "file://host/a");
        add_with_base("x", "not a url");
        add("relative/path");
        add("//example.com/no-scheme");

        // Empty hosts.
        add("http://");
        add("http:///");
        add("http://:80/");
        add("https://@/");
        add("ws://");
        add("ftp://?x");
        add("http://#f");
        add("foo://");
        add("foo:///x");
        add("foo://:1/");
        add("foo://@h");

        // Non-special schemes with hosts.
        add("foo://bar:1/x");
        add("foo://BAR:0001/x");
        add("foo://b%20r/");
        add("foo://b r/");
        add("foo://bar:99999/");
        add("git+ssh://git@example.com:22/x.git");
        add("foo://h<o>st/");
        add("foo://h%st/");

        // Unicode paths.
        add("http://a/\u00fcn\u00efc\u00f6d\u00e9/\u8def\u5f84");
        add("http://a/%E2%82%AC");
        add("http://a/\u20ac?\u20ac#\u20ac");
        add("http://a/\U0001F600");
        add("foo:/\u00fc");
        add("http://a/p%zz");

        // File URLs.
        add("file:///etc/passwd");
        add("file://localhost/etc");
        add("file://LOCALHOST/x");
        add("file://host/share/x");
        add("file:/C:/x");
        add("file:c:\\x");
        add("file:///C|/x/../..");
        add("file:..");
        add("file://example.com:80/");
        add("file://b\u00fccher.de/");

        // Origins.
        add("blob:https://example.com:8443/uuid");
        add("blob:foo://x/y");
        add("blob:file:///x");
        add("https://example.com:8443/");
        add("ftp://example.com/");
        return list;
    }();
    return cases;
}

static const char* const URL_FIELDS[] = { "href", "protocol", "username", "password", "host", "hostname", "port",
    "pathname", "search", "hash", "origin", "params_href" };

static nlohmann::json describe(const Case& c)
{
    std::optional<Url> base;
    if (c.base) {
        auto parsed_base = Url::parse(*c.base);
        if (!parsed_base)
            return { { "failure", true } };
        base = *parsed_base;
    }
    auto parsed = Url::parse(c.input, base ? &*base : nullptr);
    if (!parsed)
        return { { "failure", true } };
    Url params_copy = *parsed;
    url::set_search_params(params_copy, url::search_params(params_copy));
    return {
        { "href", parsed->href() },
        { "protocol", parsed->protocol() },
        { "username", parsed->username() },
        { "password", parsed->password() },
        { "host", parsed->host() },
        { "hostname", parsed->hostname() },
        { "port", parsed->port() },
        { "pathname", parsed->pathname() },
        { "search", parsed->search() },
        { "hash", parsed->hash() },
        { "origin", parsed->origin() },
        { "params_href", params_copy.href() },
    };
}

// For each {input, base}: every getter of new URL(input, base), and the href
// after a no-op URLSearchParams change, which rewrites the query through the
// form-urlencoded serializer.
static constexpr const char* NODE_URL_SCRIPT = R"(
const cases = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
const out = cases.map(c => {
  try {
    const u = c.base === null ? new URL(c.input) : new URL(c.input, c.base);
    const r = { href: u.href, protocol: u.protocol, username: u.username, password: u.password, host: u.host,
      hostname: u.hostname, port: u.port, pathname: u.pathname, search: u.search, hash: u.hash, origin: u.origin };
    u.searchParams.delete("\u0000 no such name");
    r.params_href = u.href;
    return r;
  } catch (e) {
    return { failure: true };
  }
});
process.stdout.write(JSON.stringify(out));
)";

TEST(NodeOracle, UrlFieldsMatchNode)
{
    if (!node_is_available())
        GTEST_SKIP() << "node is not installed";
    const auto& cases = url_cases();
    ASSERT_GE(cases.size(), 150u);
    nlohmann::json input = nlohmann::json::array();
    for (const auto& c : cases)
        input.push_back({ { "input", c.input }, { "base", c.base ? nlohmann::json(*c.base) : nlohmann::json() } });
    auto expected = nlohmann::json::parse(run_node(NODE_URL_SCRIPT, input.dump()));
    ASSERT_EQ(expected.size(), cases.size());

    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE("input " + nlohmann::json(c.input).dump() + (c.base ? " base " + *c.base : std::string()));
        auto ours = describe(c);
        if (expected[i].contains("failure") || ours.contains("failure")) {
            EXPECT_EQ(ours.contains("failure"), expected[i].contains("failure")) << "ours: " << ours.dump()
                                                                                 << "\nnode: " << expected[i].dump();
            continue;
        }
        for (const char* field : URL_FIELDS)
            EXPECT_EQ(ours[field], expected[i][field]) << field;
    }
}

static const std::vector<std::string>& form_cases()
{
    static const std::vector<std::string> cases = {
        "a=1&b=2",
        "a+b=c+d",
        "a=%20%2B+",
        "&&a&&",
        "=",
        "=x",
        "a==b",
        "%zz=%",
        "%=%2",
        "\u00e9=\u00fc",
        "%C3%A9=%E2%82%AC",
        "%FF=%C3",
        "%F0%9F%98=%ED%A0%80",
        "a=1&a=2&a",
        "  ",
        "k=v;x=y",
        "\ufeffa=b",
        "%EF%BB%BFa=b",
        "a%26b=c%3Dd",
        "*-._~!'()=*-._~!'()",
        "a=b#c",
        "key",
        "%2B+%2b",
        "a=\u20ac&\U0001F600=x",
        "q=select * from t where a<>'b'",
        "x=1%0D%0Ay=2",
        "%00=%01",
        "a/b?c=d:e@f",
        "",
    };
    return cases;
}

// For each text: the pairs URLSearchParams reads and its serialization.
static constexpr const char* NODE_FORM_SCRIPT = R"(
const cases = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
const out = cases.map(s => { const p = new URLSearchParams(s); return { pairs: [...p], serialized: p.toString() }; });
process.stdout.write(JSON.stringify(out));
)";

TEST(NodeOracle, FormUrlencodedMatchesUrlSearchParams)
{
    if (!node_is_available())
        GTEST_SKIP() << "node is not installed";
    const auto& cases = form_cases();
    auto expected = nlohmann::json::parse(run_node(NODE_FORM_SCRIPT, nlohmann::json(cases).dump()));
    ASSERT_EQ(expected.size(), cases.size());

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("form " + nlohmann::json(cases[i]).dump());
        auto pairs = url::parse_form_urlencoded(cases[i]);
        nlohmann::json ours = nlohmann::json::array();
        for (const auto& [name, value] : pairs)
            ours.push_back({ name, value });
        EXPECT_EQ(ours, expected[i]["pairs"]);
        EXPECT_EQ(url::serialize_form_urlencoded(pairs), expected[i]["serialized"].get<std::string>());
    }
}

namespace {

class SetterCase {
public:
    std::string input;
    std::string setter; // "search", "hash" or "pathname"
    std::string value;
};

}

static const std::vector<SetterCase>& setter_cases()
{
    static const std::vector<SetterCase> cases = {
        { "http://a/p?q#f", "search", "x=1" },
        { "http://a/p?q#f", "search", "?x=1" },
        { "http://a/p?q#f", "search", "??x" },
        { "http://a/p?q#f", "search", "" },
        { "http://a/p?q#f", "search", "?" },
        { "http://a/p", "search", "a b#c'd\"e" },
        { "foo://a/p", "search", "a b#c'd\"e" },
        { "http://a/p", "search", "\u00e9\t\n\r" },
        { "mailto:x", "search", "subject=hi there" },
        { "http://a/p?q#f", "hash", "x y" },
        { "http://a/p?q#f", "hash", "#x" },
        { "http://a/p?q#f", "hash", "##x" },
        { "http://a/p?q#f", "hash", "" },
        { "http://a/p?q#f", "hash", "#" },
        { "http://a/p", "hash", "`<>\"{}\u00e9" },
        { "mailto:x", "hash", "f" },
        { "http://a/p?q#f", "pathname", "/x/../y/./z" },
        { "http://a/p?q#f", "pathname", "x y?z#w" },
        { "http://a/p?q#f", "pathname", "" },
        { "http://a/p?q#f", "pathname", "\\a\\b" },
        { "http://a/p?q#f", "pathname", "%2e%2E/c" },
        { "foo://h/p", "pathname", "" },
        { "foo://h/p", "pathname", "x\\y" },
        { "foo:/p", "pathname", "" },
        { "foo:/p", "pathname", "//x" },
        { "mailto:x", "pathname", "/y" },
        { "file:///C:/x", "pathname", "/.." },
        { "http://a/p", "pathname", "\u00fc{}`" },
    };
    return cases;
}

static constexpr const char* NODE_SETTER_SCRIPT = R"(
const cases = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
const out = cases.map(c => { const u = new URL(c.input); u[c.setter] = c.value; return u.href; });
process.stdout.write(JSON.stringify(out));
)";

TEST(NodeOracle, SettersMatchNode)
{
    if (!node_is_available())
        GTEST_SKIP() << "node is not installed";
    const auto& cases = setter_cases();
    nlohmann::json input = nlohmann::json::array();
    for (const auto& c : cases)
        input.push_back({ { "input", c.input }, { "setter", c.setter }, { "value", c.value } });
    auto expected = nlohmann::json::parse(run_node(NODE_SETTER_SCRIPT, input.dump()));
    ASSERT_EQ(expected.size(), cases.size());

    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.input + " " + c.setter + " = " + nlohmann::json(c.value).dump());
        auto parsed = Url::parse(c.input);
        ASSERT_TRUE(parsed);
        if (c.setter == "search")
            parsed->set_search(c.value);
        else if (c.setter == "hash")
            parsed->set_hash(c.value);
        else
            parsed->set_pathname(c.value);
        EXPECT_EQ(parsed->href(), expected[i].get<std::string>());
    }
}
