/*
 * Sends real requests through execute_with to a local server and checks that the server's echo
 * agrees with the snapshot of what was sent. Most tests build a spec with request(), send it with
 * run(), parse the reply with echo_of() and compare the two sides with
 * expect_received_as_snapshot(). Signed requests are also signed by botocore, at the time read
 * back from the sent x-amz-date header. The tests share one server and one scratch folder, while
 * run() gives each send a cookie jar of its own.
 */
#include "engine/execute.h"

#include "botocore_oracle.h"
#include "hostile_peer.h"
#include "peer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <sstream>

namespace quoll::engine {
namespace {

using Code = EngineError::Code;
using nlohmann::json;

// Changes ASCII letters only and ignores the locale: "X-Api-Key" becomes "x-api-key", and the
// bytes of UTF-8 text stay as they are.
std::string lowered(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The headers the server saw: werkzeug joins the values of a repeated name
// with ",", so the snapshot's values are joined the same way.
std::map<std::string, std::string> snapshot_headers(const model::SentRequest& sent)
{
    std::map<std::string, std::string> joined;
    for (const auto& header : sent.headers) {
        // try_emplace leaves an existing value alone and returns its place, so a repeated name is
        // appended in sending order: "k1" and then "k2" give "k1,k2".
        auto [at, inserted] = joined.try_emplace(header.key, header.value);
        if (!inserted)
            at->second += "," + header.value;
    }
    return joined;
}

// Lowers the names the server reports, because the snapshot's names are compared as they stand and
// the map's lookup is case-sensitive.
std::map<std::string, std::string> received_headers(const json& echo)
{
    std::map<std::string, std::string> received;
    for (const auto& [name, value] : echo["headers"].items())
        received[lowered(name)] = value.get<std::string>();
    return received;
}

// Every header the snapshot lists reached the server with that value, and
// the server saw no header the snapshot left out.
void expect_received_as_snapshot(const model::SentRequest& sent, const json& echo)
{
    EXPECT_EQ(echo["method"].get<std::string>(), sent.method);
    EXPECT_EQ(echo["url"].get<std::string>(), sent.url);
    // A copy, as the content type may be cut down to its last value: "application/json,text/plain"
    // becomes "text/plain". A multipart value is left whole even if it holds a comma.
    auto expected = snapshot_headers(sent);
    // The server keeps only the last of repeated Content-Type lines (it holds
    // them in a single CGI variable).
    if (auto at = expected.find("content-type"); at != expected.end() && at->second.find(',') != std::string::npos
        && !at->second.starts_with("multipart/"))
        at->second = at->second.substr(at->second.rfind(',') + 1);
    auto received = received_headers(echo);
    EXPECT_EQ(received, expected);
}

// Owns the server and the scratch folder for the whole suite, so the server starts once rather
// than for each test. Files written by one test stay visible to later ones until the suite ends,
// unless the test removes them.
class ExecuteTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_httpbin = new test::Peer(test::start_httpbin());
        s_dir = new std::filesystem::path(test::make_temp_dir("quoll-execute"));
        // Sends look up per-host certificates in the data folder: keep the user's own out of it.
        ::setenv("XDG_DATA_HOME", (*s_dir / "data").c_str(), 1);
    }
    // The folder is removed while its path still exists, and the server is deleted last.
    static void TearDownTestSuite()
    {
        std::filesystem::remove_all(*s_dir);
        delete s_dir;
        delete s_httpbin;
    }

    // Uses the numeric address on purpose: the redirect test reaches the same server as
    // "localhost" to get a second origin.
    static std::string at(const std::string& path) { return s_httpbin->url("http", "127.0.0.1", path); }

    // The method is passed on untouched, so that tests can try a lower-case or an empty one.
    static model::HttpRequestSpec request(std::string method, const std::string& path)
    {
        model::HttpRequestSpec spec;
        spec.method = std::move(method);
        spec.url = at(path);
        return spec;
    }

    // Sends one spec and returns the response or the error. Without files, body_files stays null
    // and file bodies are named by their path on disk; with files, they must be among the entries
    // given.
    static std::expected<model::HttpResponseData, EngineError> run(model::HttpRequestSpec spec,
        std::shared_ptr<const BodyFiles> files = nullptr)
    {
        ExecOptions options;
        // A new jar for each send, so no cookie can pass from one run to the next. The cookie test
        // needs that to happen and therefore calls execute_with itself.
        options.jar = cookies::Jar::isolated();
        options.body_files = std::move(files);
        options.withhold_script_secrets = true;
        return execute_with(std::move(spec), std::move(options));
    }

    // Throws if the body is not JSON, so it suits only the endpoints that echo the request.
    static json echo_of(const model::HttpResponseData& response) { return json::parse(response.body); }

    // Plain pointers, set up and deleted by the suite hooks. They are null outside that span, so
    // at() and request() must not be used before the suite has started.
    static test::Peer* s_httpbin;
    static std::filesystem::path* s_dir;
};

test::Peer* ExecuteTest::s_httpbin = nullptr;
std::filesystem::path* ExecuteTest::s_dir = nullptr;

TEST_F(ExecuteTest, EveryBodyKindArrivesAsTheSnapshotSays)
{
    test::write_text(*s_dir / "upload.txt", "file contents");
    // The length is given because the first byte is zero, at which a plain C string would end. The
    // bytes 00 FF 10 are "AP8Q" in base64, which the file case expects from the server.
    test::write_text(*s_dir / "bytes.bin", std::string("\x00\xFF\x10", 3));
    std::string upload = (*s_dir / "upload.txt").string();

    // snapshot_body is the text the snapshot should show, which can differ from the bytes sent:
    // the file case shows a note of the size. check looks at the body as the server understood it.
    struct Case {
        const char* name;
        model::KeyValues headers;
        model::RequestBody body;
        std::string snapshot_body;
        std::function<void(const json&)> check;
    };
    // The form case has a row that is switched off, which must be missing from both sides. Under
    // the user's own text/plain the same kind of body arrives as raw data, since the server parses
    // a form only by its content type.
    const Case cases[] = {
        { "none", {}, model::NoBody {}, "", [](const json& e) { EXPECT_EQ(e["data"], ""); } },
        { "raw with both content types", { { "Content-Type", "application/json", true } },
            model::RawBody { "h\xC3\xA9llo", "text/plain" }, "h\xC3\xA9llo",
            [](const json& e) { EXPECT_EQ(e["data"], "h\xC3\xA9llo"); } },
        { "form", {}, model::FormUrlencodedBody { { { "a b", "c&d", true }, { "off", "x", false } } }, "a+b=c%26d",
            [](const json& e) { EXPECT_EQ(e["form"], json({ { "a b", "c&d" } })); } },
        { "form under the user's content type", { { "content-type", "text/plain", true } },
            model::FormUrlencodedBody { { { "k", "v", true } } }, "k=v",
            [](const json& e) { EXPECT_EQ(e["data"], "k=v"); } },
        { "file", {}, model::FileBody { (*s_dir / "bytes.bin").string(), "" }, "[binary body — 3 bytes]",
            [](const json& e) { EXPECT_EQ(e["data"], "data:application/octet-stream;base64,AP8Q"); } },
        { "graphql", {}, model::GraphQlBody { "{ me }", "{\"a\": 1}" }, "{\"query\":\"{ me }\",\"variables\":{\"a\":1}}",
            [](const json& e) { EXPECT_EQ(e["json"], json({ { "query", "{ me }" }, { "variables", { { "a", 1 } } } })); } },
        { "multipart", {},
            model::MultipartBody { { model::MultipartText { "plain", "1" }, model::MultipartText { "na\xC3\xAFve", "2" },
                model::MultipartFile { "doc", upload, "text/plain" } } },
            "",
            [](const json& e) {
                // Text parts and file parts are reported apart, so a file sent as a plain field
                // would fail here.
                EXPECT_EQ(e["form"], json({ { "plain", "1" }, { "na\xC3\xAFve", "2" } }));
                EXPECT_EQ(e["files"], json({ { "doc", "file contents" } }));
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto spec = request("POST", "/anything");
        spec.headers = c.headers;
        spec.body = c.body;
        auto response = run(spec);
        // Stops the test at the first failed send, because the lines below read the response
        // without a further check.
        ASSERT_TRUE(response.has_value()) << response.error().message();
        ASSERT_EQ(response->status, 200);
        ASSERT_TRUE(response->sent_request.has_value());
        json echo = echo_of(*response);
        expect_received_as_snapshot(*response->sent_request, echo);
        // A multipart snapshot holds a boundary that the table cannot know beforehand. Its text is
        // checked in MultipartSnapshotShowsPartsNotBytes, which reads the boundary from the
        // header.
        if (!std::holds_alternative<model::MultipartBody>(c.body)) {
            EXPECT_EQ(response->sent_request->body, c.snapshot_body);
        }
        c.check(echo);
    }
}

TEST_F(ExecuteTest, MultipartSnapshotShowsPartsNotBytes)
{
    test::write_text(*s_dir / "q.txt", "quoted");
    auto spec = request("POST", "/anything");
    // An empty content type must add no Content-Type line to the part, as the expected text shows.
    spec.body = model::MultipartBody { { model::MultipartFile { "f", (*s_dir / "q.txt").string(), "" } } };
    auto response = run(spec);
    ASSERT_TRUE(response.has_value()) << response.error().message();
    const auto& sent = *response->sent_request;
    auto headers = snapshot_headers(sent);
    // Takes all that follows the fixed prefix, so the header must have boundary as its one
    // parameter, written without quotes.
    std::string boundary = headers["content-type"].substr(std::string("multipart/form-data; boundary=").size());
    // The snapshot uses bare \n line ends and puts the size in place of the content: "quoted" is 6
    // bytes.
    EXPECT_EQ(sent.body,
        "--" + boundary + "\nContent-Disposition: form-data; name=\"f\"; filename=\"q.txt\"\n\n[file — 6 bytes]\n--"
            + boundary + "--");
}

TEST_F(ExecuteTest, EveryHeaderSchemeArrivesAsTheSnapshotSays)
{
    model::OAuth2Auth oauth;
    oauth.access_token = "access-123";
    struct Case {
        const char* name;
        model::Auth auth;
        model::KeyValues headers;
        json expected_args;
    };
    // The second row sends the same header name from the key and from the user's row; both must
    // arrive, and the comparison joins them with a comma. Only the query row has expected_args.
    const Case cases[] = {
        { "basic", model::BasicAuth { "user", "p\xC3\xA4ss", "", false }, {}, json::object() },
        { "bearer", model::BearerAuth { "tok", "", false }, {}, json::object() },
        { "api key header beside a row of the same name",
            model::ApiKeyAuth { "X-Api-Key", "k2", "", false, model::ApiKeyLocation::Header },
            { { "X-Api-Key", "k1", true } }, json::object() },
        { "api key in the query after the rows",
            model::ApiKeyAuth { "key", "a b", "", false, model::ApiKeyLocation::Query }, {},
            json({ { "a", "1" }, { "row", "r" }, { "key", "a b" } }) },
        { "oauth2", oauth, {}, json::object() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A non-empty expected_args also decides how the request is built: it adds "?a=1" to the
        // URL and the row "row=r", so that the key has to join both.
        auto spec = request("GET", std::string("/anything") + (c.expected_args.empty() ? "" : "?a=1"));
        if (!c.expected_args.empty())
            spec.query = { { "row", "r", true } };
        spec.auth = c.auth;
        spec.headers = c.headers;
        auto response = run(spec);
        ASSERT_TRUE(response.has_value()) << response.error().message();
        json echo = echo_of(*response);
        expect_received_as_snapshot(*response->sent_request, echo);
        EXPECT_EQ(echo["args"], c.expected_args);
    }
}

// The server itself judges the credentials here: /basic-auth answers 200 only for the user and
// password named in its path, and /bearer needs a bearer token but accepts any.
TEST_F(ExecuteTest, BasicIsAcceptedByTheServer)
{
    auto spec = request("GET", "/basic-auth/user/passwd");
    spec.auth = model::BasicAuth { "user", "passwd", "", false };
    auto basic = run(spec);
    ASSERT_TRUE(basic.has_value()) << basic.error().message();
    EXPECT_EQ(basic->status, 200);
    spec = request("GET", "/bearer");
    spec.auth = model::BearerAuth { "t", "", false };
    auto bearer = run(spec);
    ASSERT_TRUE(bearer.has_value()) << bearer.error().message();
    EXPECT_EQ(bearer->status, 200);
}

// The password in each path is the one the server expects, so a 200 shows that the computed digest
// was right.
TEST_F(ExecuteTest, DigestAnswersTheChallengeOnce)
{
    struct Case {
        const char* name;
        std::string path;
        std::string password;
        uint16_t status;
    };
    const Case cases[] = {
        { "MD5, auth", "/digest-auth/auth/user/passwd/MD5", "passwd", 200 },
        { "SHA-256, auth", "/digest-auth/auth/user/passwd/SHA-256", "passwd", 200 },
        { "MD5, auth-int", "/digest-auth/auth-int/user/passwd/MD5", "passwd", 200 },
        { "SHA-256, auth-int", "/digest-auth/auth-int/user/passwd/SHA-256", "passwd", 200 },
        { "a wrong password ends with the second 401", "/digest-auth/auth/user/passwd/MD5", "wrong", 401 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lower case on purpose. The method is part of what digest hashes, and the server hashes
        // the one it received, so the answer must be computed from the method as sent.
        auto spec = request("get", c.path);
        spec.auth = model::DigestAuth { "user", c.password, "", false };
        // Under auth-int the server hashes the body it received.
        spec.body = model::RawBody { "the body", "text/plain" };
        auto response = run(spec);
        ASSERT_TRUE(response.has_value()) << response.error().message();
        EXPECT_EQ(response->status, c.status);
        // An Authorization header here means that the snapshot shows the second send, since the
        // first goes out without one.
        auto headers = snapshot_headers(*response->sent_request);
        EXPECT_TRUE(headers["authorization"].starts_with("Digest username=\"user\"")) << headers["authorization"];
    }
}

TEST_F(ExecuteTest, DigestRetryFollowsRedirectsAndKeepsEveryHop)
{
    // The target is percent-encoded so that it stays a single query value.
    auto spec = request("GET", "/redirect-to?url=%2Fdigest-auth%2Fauth%2Fuser%2Fpasswd%2FMD5");
    spec.auth = model::DigestAuth { "user", "passwd", "", false };
    auto response = run(spec);
    ASSERT_TRUE(response.has_value()) << response.error().message();
    // The challenge was answered for the request's own URL, which the server
    // then rejects: the second answer stands, with the hops of both sends.
    EXPECT_EQ(response->status, 401);
    // One hop from the first send and one from the retry, which starts again at the original URL.
    EXPECT_EQ(response->redirects.size(), 2u);
    EXPECT_TRUE(snapshot_headers(*response->sent_request).contains("authorization"));
}

TEST_F(ExecuteTest, NoRetryWithoutADigestChallengeOrAuth)
{
    // The server offers Basic while the spec holds Digest credentials, so there is nothing to
    // answer: the 401 is the result and no Authorization header was sent.
    auto basic_challenge = request("GET", "/basic-auth/user/passwd");
    basic_challenge.auth = model::DigestAuth { "user", "passwd", "", false };
    auto response = run(basic_challenge);
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->status, 401);
    ASSERT_TRUE(response->sent_request.has_value());
    EXPECT_FALSE(snapshot_headers(*response->sent_request).contains("authorization"));

    // The reverse case: a digest challenge, but no credentials to answer it with.
    auto digest_without_auth = request("GET", "/digest-auth/auth/user/passwd/MD5");
    response = run(digest_without_auth);
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->status, 401);
    EXPECT_EQ(response->status_text, "Unauthorized");
}

// Reads a UTC stamp such as 19700101T000100Z as 60. timegm is needed because mktime would take the
// fields as local time and shift the oracle's clock by the zone's offset.
static uint64_t seconds_of(const std::string& amz_date)
{
    std::tm parts {};
    strptime(amz_date.c_str(), "%Y%m%dT%H%M%SZ", &parts);
    return static_cast<uint64_t>(timegm(&parts));
}

TEST_F(ExecuteTest, SigV4SignedAsBotocoreWouldAndSentAsSnapshotted)
{
    // content_type and signed_body are what the oracle is told to sign. For the form that is the
    // text with a space as "%20", not the "+" seen in the unsigned form case.
    struct Case {
        const char* name;
        model::RequestBody body;
        std::string session_token;
        std::optional<std::string> content_type;
        std::string signed_body;
    };
    const Case cases[] = {
        { "form", model::FormUrlencodedBody { { { "a b", "c&d", true } } }, "", "application/x-www-form-urlencoded",
            "a%20b=c%26d" },
        { "raw with a session token", model::RawBody { "{\"x\":1}", "application/json" }, "session/token=",
            "application/json", "{\"x\":1}" },
        { "no body", model::NoBody {}, "", std::nullopt, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto spec = request("POST", "/anything/sig");
        // The rows are out of order on purpose: the signature covers the query sorted by name, a
        // before b, so signing it in row order would not match. The space in "x y" tests the
        // encoding.
        spec.query = { { "b", "2", true }, { "a", "x y", true } };
        spec.auth = model::SigV4Auth { "AKID", "secret", "", false, c.session_token, "us-east-1", "execute-api" };
        spec.body = c.body;
        auto response = run(spec);
        ASSERT_TRUE(response.has_value()) << response.error().message();
        json echo = echo_of(*response);
        expect_received_as_snapshot(*response->sent_request, echo);

        auto headers = snapshot_headers(*response->sent_request);
        // botocore takes a URL's query as already canonical, so it is given
        // the query with the form's "+" written as the "%20" it stands for.
        std::string oracle_url = response->sent_request->url;
        // Goes through a space because std::replace swaps one character for one: "a=x+y" becomes
        // "a=x y" and then "a=x%20y". The loop ends since "%20" holds no space.
        std::replace(oracle_url.begin(), oracle_url.end(), '+', ' ');
        for (size_t at; (at = oracle_url.find(' ')) != std::string::npos;)
            oracle_url.replace(at, 1, "%20");
        // The time is read from the header that was sent, so both signatures are made for the same
        // second however long the send took.
        test::BotocoreRequest oracle_request { "POST", oracle_url, c.signed_body, c.content_type,
            "AKID", "secret", c.session_token, "us-east-1", "execute-api", seconds_of(headers["x-amz-date"]) };
        auto oracle = test::botocore_sign(oracle_request);
        ASSERT_TRUE(oracle.has_value());
        // The whole header is compared, which covers the credential scope and the list of signed
        // headers as well as the signature.
        EXPECT_EQ(headers["authorization"], (*oracle)["authorization"].get<std::string>());
    }
}

TEST_F(ExecuteTest, SigV4MultipartIsUnsignedPayloadAndStillMultipart)
{
    auto spec = request("POST", "/anything");
    spec.auth = model::SigV4Auth { "AKID", "secret", "", false, "", "us-east-1", "s3" };
    spec.body = model::MultipartBody { { model::MultipartText { "a", "1" } } };
    auto response = run(spec);
    ASSERT_TRUE(response.has_value()) << response.error().message();
    json echo = echo_of(*response);
    expect_received_as_snapshot(*response->sent_request, echo);
    EXPECT_EQ(echo["form"], json({ { "a", "1" } }));
    // The signed headers leave content-type out: the body was not hashed.
    EXPECT_NE(snapshot_headers(*response->sent_request)["authorization"].find("SignedHeaders=host;x-amz-date,"),
        std::string::npos);
}

TEST_F(ExecuteTest, PreRequestScriptChangesTheUrl)
{
    auto spec = request("GET", "/anything/{{path}}");
    spec.url = at("/anything/{{path}}");
    // The script's value must win over this one when the URL is resolved, which also shows that
    // the script runs before the URL is built.
    spec.vars = { { "path", "original" } };
    spec.pre_script = "pm.variables.set('path', 'changed'); pm.environment.set('env', 'pre'); console.log('pre');";
    // Logs pm.request.url, which by then must be the resolved URL rather than the template.
    spec.post_script = "pm.environment.set('env', 'post'); pm.test('ok', function () {}); console.log(pm.request.url);";
    auto response = run(spec);
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->final_url, at("/anything/changed"));
    EXPECT_EQ(echo_of(*response)["url"], at("/anything/changed"));
    // Both scripts set "env", and only the last value is reported.
    EXPECT_EQ(response->env_changes, (std::map<std::string, std::string> { { "env", "post" } }));
    EXPECT_EQ(response->logs, (std::vector<std::string> { "pre", at("/anything/changed") }));
    ASSERT_EQ(response->tests.size(), 1u);
    EXPECT_FALSE(response->script_error.has_value());
}

TEST_F(ExecuteTest, ScriptFailures)
{
    auto spec = request("GET", "/anything");
    // An error in the script before the request ends the run: there is an error and no response.
    spec.pre_script = "throw new Error('boom')";
    auto failed = run(spec);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().message().starts_with("pre-request script: ")) << failed.error().message();
    EXPECT_NE(failed.error().message().find("boom"), std::string::npos);

    // A script of nothing but white space counts as none, so the same spec can now be sent.
    spec.pre_script = " \n\t ";
    // An error after the response has arrived must not lose it: the run succeeds, and the error is
    // reported in script_error.
    spec.post_script = "throw new Error('late')";
    auto response = run(spec);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 200);
    ASSERT_TRUE(response->script_error.has_value());
    EXPECT_NE(response->script_error->find("late"), std::string::npos);
}

TEST_F(ExecuteTest, MethodUrlAndQuery)
{
    auto lower = run(request("patch", "/anything"));
    ASSERT_TRUE(lower.has_value());
    EXPECT_EQ(echo_of(*lower)["method"], "PATCH");

    auto empty = run(request("", "/anything"));
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().message(), "invalid HTTP method: ");

    auto unresolved = request("GET", "/");
    unresolved.url = "{{base}}/users";
    auto unresolved_run = run(unresolved);
    ASSERT_FALSE(unresolved_run.has_value());
    EXPECT_EQ(unresolved_run.error().code, Code::UnresolvedVariables);

    auto query = request("GET", "/anything?a=1");
    // The URL already has a query, so the enabled row joins with "&" and its space becomes "+".
    // The row that is switched off is left out.
    query.query = { { "b", "x y", true }, { "c", "z", false } };
    auto sent = run(query);
    ASSERT_TRUE(sent.has_value() && sent->sent_request.has_value());
    EXPECT_EQ(sent->sent_request->url, at("/anything?a=1&b=x+y"));

    // A "?" with nothing after it must survive, as the URL is sent the way it was written.
    auto bare = run(request("GET", "/anything?"));
    ASSERT_TRUE(bare.has_value() && bare->sent_request.has_value());
    EXPECT_EQ(bare->sent_request->url, at("/anything?"));

    auto injected = request("POST", "/anything");
    // The line break would end the content type and start a header of its own, so the send must
    // fail rather than pass it on.
    injected.body = model::RawBody { "x", "text/plain\r\nX-Injected: 1" };
    auto refused = run(injected);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, Code::Network);
}

TEST_F(ExecuteTest, ResponseBodiesAndStatusTexts)
{
    auto png = run(request("GET", "/image/png"));
    ASSERT_TRUE(png.has_value());
    // An image is not given as text: body stays empty and the bytes are in body_base64.
    EXPECT_EQ(png->body, "");
    ASSERT_TRUE(png->body_base64.has_value());
    EXPECT_TRUE(png->body_base64->starts_with("iVBORw0KGgo"));
    EXPECT_EQ(png->content_type, "image/png");

    // 599 has no standard reason phrase, so the text is empty, and the unusual code is still a
    // response and not an error.
    auto odd = run(request("GET", "/status/599"));
    ASSERT_TRUE(odd.has_value()) << odd.error().message();
    EXPECT_EQ(odd->status, 599);
    EXPECT_EQ(odd->status_text, "");

    auto teapot = run(request("GET", "/status/418"));
    ASSERT_TRUE(teapot.has_value()) << teapot.error().message();
    EXPECT_EQ(teapot->status_text, "I'm a teapot");
    EXPECT_TRUE(teapot->timings.has_value());
    EXPECT_EQ(teapot->http_version, "HTTP/1.1");
}

TEST_F(ExecuteTest, BodyFilesComeOnlyFromThePreReadSet)
{
    // The map goes from path to content, so the text is sent from memory.
    auto files = std::make_shared<BodyFiles>(BodyFiles { { "/checked/in-memory.txt", "from the map" } });
    auto spec = request("POST", "/anything");
    spec.body = model::FileBody { "/checked/in-memory.txt", "text/plain" };
    auto response = run(spec, files);
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(echo_of(*response)["data"], "from the map");

    // Differs from the entry only in case. The path must match exactly, and a miss is refused with
    // a reason of its own.
    spec.body = model::FileBody { "/checked/In-Memory.txt", "" };
    auto refused = run(spec, files);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
        "failed to read file '/checked/In-Memory.txt': not one of the request's checked body files");
}

TEST_F(ExecuteTest, CredentialsStayWithTheirOrigin)
{
    // The same server and port under another host name, which makes it another origin.
    std::string other_origin = s_httpbin->url("http", "localhost", "/anything");
    struct Case {
        const char* name;
        model::Auth auth;
        std::vector<std::string> credential_headers; // as the server spells them
    };
    const Case cases[] = {
        { "api key in a header", model::ApiKeyAuth { "X-Api-Key", "k-123", "", false, model::ApiKeyLocation::Header },
            { "X-Api-Key" } },
        { "sigv4 with a session token",
            model::SigV4Auth { "AKID", "secret", "", false, "session-token", "us-east-1", "s3" },
            { "Authorization", "X-Amz-Security-Token", "X-Amz-Date" } },
        { "bearer", model::BearerAuth { "t0ken", "", false }, { "Authorization" } },
    };
    for (const auto& c : cases) {
        // Each case runs both ways: the redirect within the origin shows that the headers are
        // normally carried along, so their absence on the other one is due to the change of
        // origin.
        for (bool cross_origin : { false, true }) {
            SCOPED_TRACE(std::string(c.name) + (cross_origin ? ", to another origin" : ", to the same origin"));
            std::string target = cross_origin ? other_origin : "/anything";
            // 307 tells the client to repeat the request with the same method and body.
            auto spec = request("GET", "/redirect-to?url=" + target + "&status_code=307");
            spec.auth = c.auth;
            // A header that holds a secret variable's value, and one that holds none.
            spec.vars = { { "token", "s3cret-value" }, { "plain", "visible" } };
            // Marks "token" as secret, so a header using it counts as a credential even though it
            // is an ordinary row.
            spec.secret_vars = { "token" };
            spec.headers = { { "X-Secret", "Bearer {{token}}", true }, { "X-Plain", "{{plain}}", true } };
            auto response = run(spec);
            ASSERT_TRUE(response.has_value()) << response.error().message();
            ASSERT_EQ(response->redirects.size(), 1u);
            json echoed = echo_of(*response)["headers"];
            // Must arrive in both directions, so dropping every custom header at a new origin
            // would fail.
            EXPECT_EQ(echoed["X-Plain"], "visible");
            EXPECT_EQ(echoed.contains("X-Secret"), !cross_origin) << echoed.dump();
            for (const auto& name : c.credential_headers)
                EXPECT_EQ(echoed.contains(name), !cross_origin) << name << " " << echoed.dump();
        }
    }
}

// "METHOD PATH\n", then "name: value\n" lines, an empty line and the body,
// as the hostile peer records a request.
struct RecordedRequest {
    std::string request_line;
    std::map<std::string, std::string> headers;
    std::string body;
};

RecordedRequest parse_recorded(const std::string& text)
{
    RecordedRequest recorded;
    size_t end_of_head = text.find("\n\n");
    std::istringstream head(text.substr(0, end_of_head));
    std::getline(head, recorded.request_line);
    for (std::string line; std::getline(head, line);)
        recorded.headers[line.substr(0, line.find(": "))] = line.substr(line.find(": ") + 2);
    // The check is needed because npos + 2 wraps round to 1 and would return most of the head as
    // the body.
    recorded.body = end_of_head == std::string::npos ? "" : text.substr(end_of_head + 2);
    return recorded;
}

TEST_F(ExecuteTest, SignedHeadCompletesAndSignsWhatIsSent)
{
    // This peer records what it receives, which is needed because a HEAD response has no body to
    // echo the request in.
    test::Peer peer = test::start_hostile_peer();
    auto spec = request("HEAD", "/");
    spec.url = peer.url("http", "127.0.0.1", "/bucket/object.txt");
    spec.auth = model::SigV4Auth { "AKID", "secret", "", false, "session/token=", "us-east-1", "s3" };
    // A time-out only so that a wait for a body fails instead of hanging.
    spec.timeout_ms = 30'000;
    auto response = run(spec);
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "");

    auto last_request = request("GET", "/");
    // The peer answers this path with its record of the request before, so no other request may
    // come between the two.
    last_request.url = peer.url("http", "127.0.0.1", "/last");
    auto last = run(last_request);
    ASSERT_TRUE(last.has_value()) << last.error().message();
    RecordedRequest recorded = parse_recorded(last->body);
    EXPECT_EQ(recorded.request_line, "HEAD /bucket/object.txt");
    // Compares the recorded names and values with the snapshot directly, with no lowering of
    // names.
    EXPECT_EQ(recorded.headers, snapshot_headers(*response->sent_request));
    EXPECT_EQ(recorded.body, response->sent_request->body);

    auto headers = snapshot_headers(*response->sent_request);
    // The oracle signs the body the peer recorded and the URL from the snapshot, so the match
    // below covers what was really sent.
    test::BotocoreRequest oracle_request { "HEAD", response->sent_request->url, recorded.body, std::nullopt, "AKID",
        "secret", "session/token=", "us-east-1", "s3", seconds_of(headers["x-amz-date"]) };
    auto oracle = test::botocore_sign(oracle_request);
    ASSERT_TRUE(oracle.has_value());
    EXPECT_EQ(recorded.headers["authorization"], (*oracle)["authorization"].get<std::string>());
}

TEST_F(ExecuteTest, BodyFilesThatCannotBeSentAreRefused)
{
    std::filesystem::path fifo = *s_dir / "body.fifo";
    // Opening a pipe for reading normally waits for a writer, and there is none here, so it has to
    // be refused by its type before such a wait.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Sparse: its size is past the cap without the disk holding it.
    std::filesystem::path huge = *s_dir / "huge.bin";
    test::write_text(huge, "");
    // One byte over the limit, the smallest size that must be refused.
    std::filesystem::resize_file(huge, MAX_BODY_BYTES + 1);
    struct Case {
        const char* name;
        std::string path;
        std::string reason;
    };
    // Reading /dev/zero never reaches an end, so the type has to be checked and not just the size.
    const Case cases[] = {
        { "a named pipe", fifo.string(), "not a regular file" },
        { "an endless device", "/dev/zero", "not a regular file" },
        { "a folder", s_dir->string(), "not a regular file" },
        { "a file past the cap", huge.string(), "larger than 256 MiB, the most a body may hold" },
    };
    for (const auto& c : cases) {
        // Signing may need the body's hash, so both kinds of send must refuse the file with the
        // same message.
        for (bool signed_request : { false, true }) {
            SCOPED_TRACE(std::string(c.name) + (signed_request ? ", signed" : ""));
            auto spec = request("POST", "/anything");
            spec.body = model::FileBody { c.path, "" };
            if (signed_request)
                spec.auth = model::SigV4Auth { "AKID", "secret", "", false, "", "us-east-1", "s3" };
            auto response = run(spec);
            ASSERT_FALSE(response.has_value());
            EXPECT_EQ(response.error().message(), "failed to read file '" + c.path + "': " + c.reason);
        }
    }
    std::filesystem::remove(fifo);
    std::filesystem::remove(huge);
}

TEST_F(ExecuteTest, CookiesRecordedAndSentBack)
{
    // The same options serve both sends, so the jar filled by the first is the one the second
    // reads.
    ExecOptions options;
    options.jar = cookies::Jar::isolated();
    auto set = execute_with(request("GET", "/cookies/set?flavour=oat"), options);
    ASSERT_TRUE(set.has_value()) << set.error().message();
    // The server sets the cookie on a response that redirects, so it must be collected from that
    // hop and not just from the final response.
    ASSERT_EQ(set->set_cookies.size(), 1u);
    // Only the start is compared, as attributes such as the path may follow the value.
    EXPECT_TRUE(set->set_cookies[0].header.starts_with("flavour=oat"));
    auto again = execute_with(request("GET", "/anything"), options);
    ASSERT_TRUE(again.has_value());
    expect_received_as_snapshot(*again->sent_request, echo_of(*again));
    EXPECT_EQ(snapshot_headers(*again->sent_request)["cookie"], "flavour=oat");
}

}
}
