/*
 * Checks the readable record that snapshot_sent makes of an outgoing request: its method, URL,
 * headers and body text. Each test describes a request with built, passes it on together with the
 * model's body and a cookie jar, and inspects the resulting model::SentRequest. The jars are
 * created as isolated ones inside the tests. The model's body matters for multipart requests,
 * where the text is put together from the fields and not from the bytes.
 */
#include "engine/sent_snapshot.h"

#include "peer.h"

#include <gtest/gtest.h>

namespace quoll::engine {
namespace {

// The method is always POST. The URL must parse, since the result is dereferenced unchecked, and
// form has to suit the body given: Bytes for plain content, Multipart for a form, None without a
// body.
RequestBuilder built(const std::string& url, std::vector<HeaderLine> headers = {},
    std::optional<std::string> body = std::nullopt, BodyForm form = BodyForm::None)
{
    return { { "POST", *url::Url::parse(url), std::move(headers), std::move(body) }, form };
}

// The comparison is case-sensitive, so names must be given in lower case, as the snapshot stores
// them. Repeated headers come back in order, and a missing one gives an empty list.
std::vector<std::string> values_of(const model::SentRequest& sent, std::string_view name)
{
    std::vector<std::string> values;
    for (const auto& header : sent.headers)
        if (header.key == name)
            values.push_back(header.value);
    return values;
}

TEST(SnapshotSent, HostEntryComesFirst)
{
    struct Case {
        std::string url;
        std::string host;
    };
    // A port equal to the scheme's default is dropped, as with 443 for https, while 8443 stays. An
    // IPv6 address keeps its brackets.
    const Case cases[] = {
        { "https://api.example.com:8443/x", "api.example.com:8443" },
        { "https://api.example.com:443/x", "api.example.com" },
        { "http://api.example.com/x", "api.example.com" },
        { "http://[::1]:8080/", "[::1]:8080" },
    };
    auto jar = cookies::Jar::isolated();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // The request brings a Host header of its own, and the entry at the front must still come
        // from the URL.
        auto sent = snapshot_sent(built(c.url, { { "Host", "other" } }), model::NoBody {}, *jar);
        ASSERT_FALSE(sent.headers.empty());
        EXPECT_EQ(sent.headers[0], (model::KeyValue { "host", c.host, true }));
    }
}

TEST(SnapshotSent, HeadersInClientOrderWithDefaultsAdded)
{
    auto jar = cookies::Jar::isolated();
    auto sent = snapshot_sent(built("http://h/p?q=1", { { "X-A", "1" }, { "User-Agent", "mine" }, { "x-a", "2" },
                                                          { "X-Bin", "caf\xC3\xA9" } }),
        model::NoBody {}, *jar);
    // Headers of the same name are gathered at the place of the first, so the second x-a moves
    // ahead of user-agent. The request's own user agent is kept, accept-encoding is added at the
    // end, and the value with a non-ASCII letter is shown as empty.
    model::KeyValues expected { { "host", "h", true }, { "x-a", "1", true }, { "x-a", "2", true },
        { "user-agent", "mine", true }, { "x-bin", "", true }, { "accept-encoding", "gzip,deflate,br", true } };
    EXPECT_EQ(sent.headers, expected);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.url, "http://h/p?q=1");
    EXPECT_EQ(sent.body, "");
}

TEST(SnapshotSent, BodiesHeldAsBytes)
{
    auto jar = cookies::Jar::isolated();
    struct Case {
        const char* name;
        std::string bytes;
        std::string body;
        std::string length;
    };
    // The length counts bytes and not characters: the accented letter takes two, so five
    // characters give 6. Bytes that are not UTF-8 are replaced by a note of their size.
    const Case cases[] = {
        { "UTF-8 text", "h\xC3\xA9llo", "h\xC3\xA9llo", "6" },
        { "not UTF-8", "\xFF\xFE", "[binary body — 2 bytes]", "2" },
        { "empty", "", "", "0" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sent = snapshot_sent(built("http://h/", {}, c.bytes, BodyForm::Bytes), model::NoBody {}, *jar);
        EXPECT_EQ(sent.body, c.body);
        EXPECT_EQ(values_of(sent, "content-length"), std::vector<std::string> { c.length });
    }
    auto none = snapshot_sent(built("http://h/"), model::NoBody {}, *jar);
    // No body at all means no content-length, unlike an empty body, which has one of "0".
    EXPECT_TRUE(values_of(none, "content-length").empty());
}

TEST(SnapshotSent, MultipartRebuiltFromFields)
{
    auto jar = cookies::Jar::isolated();
    auto dir = test::make_temp_dir("quoll-snapshot");
    test::write_text(dir / "five.txt", "12345");
    model::MultipartBody one_field { { model::MultipartText { "a", "1" } } };
    // The bytes "wire" must not show up in the result. The boundary is taken from the Content-Type
    // header, and lines are joined with a bare newline.
    auto sent = snapshot_sent(built("http://h/", { { "Content-Type", "multipart/form-data; boundary=B" } }, "wire",
                                  BodyForm::Multipart),
        one_field, *jar);
    EXPECT_EQ(sent.body, "--B\nContent-Disposition: form-data; name=\"a\"\n\n1\n--B--");
    EXPECT_TRUE(values_of(sent, "content-length").empty());

    // The second file does not exist and has no type. Its part then lacks the Content-Type line
    // and the size, and a missing file does not make the snapshot fail.
    model::MultipartBody files { { model::MultipartFile { "doc", (dir / "five.txt").string(), "text/plain" },
        model::MultipartFile { "gone", (dir / "missing.bin").string(), "" } } };
    sent = snapshot_sent(built("http://h/", { { "content-type", "multipart/form-data; boundary=X" } }, "wire",
                             BodyForm::Multipart),
        files, *jar);
    EXPECT_EQ(sent.body,
        "--X\nContent-Disposition: form-data; name=\"doc\"; filename=\"five.txt\"\nContent-Type: text/plain\n\n"
        "[file — 5 bytes]\n--X\nContent-Disposition: form-data; name=\"gone\"; filename=\"missing.bin\"\n\n[file]\n"
        "--X--");
    std::filesystem::remove_all(dir);
}

TEST(SnapshotSent, CookieFromTheJarUnlessTheRequestHasOne)
{
    auto jar = cookies::Jar::isolated();
    auto origin = *url::Url::parse("http://h/");
    // The cookie is stored for host "h" with the path "/", so it applies to /x there but not to
    // another host.
    jar->set_cookies({ "sid=abc; Path=/" }, origin);
    auto sent = snapshot_sent(built("http://h/x"), model::NoBody {}, *jar);
    EXPECT_EQ(values_of(sent, "cookie"), std::vector<std::string> { "sid=abc" });
    sent = snapshot_sent(built("http://h/x", { { "Cookie", "own=1" } }), model::NoBody {}, *jar);
    // The request's own cookie replaces the one from the jar; the two are not joined.
    EXPECT_EQ(values_of(sent, "cookie"), std::vector<std::string> { "own=1" });
    sent = snapshot_sent(built("http://elsewhere/x"), model::NoBody {}, *jar);
    EXPECT_TRUE(values_of(sent, "cookie").empty());
}

}
}
