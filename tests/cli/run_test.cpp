// The run command end to end: the real executable, a workspace on disk and
// httpbin on 127.0.0.1.
#include "../engine/hostile_peer.h"
#include "../engine/peer.h"
#include "../engine/pki.h"
#include "quoll_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <sstream>

namespace fs = std::filesystem;
using quoll::test::run_quoll;

namespace {

// Runs `quoll run` against a workspace written fresh for each test and checks the exit status,
// both output streams and what the server received. The statuses follow one scheme: 0 for a
// successful response, 1 for a response such as 404, and 2 when no usable response came back. One
// httpbin serves the whole suite, and the `base` variable carries its port into the request files.
// Most tests go through run(), which adds the command and the workspace; those that need other
// arguments or a memory limit call run_quoll() directly.
class RunCommand : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_httpbin = new quoll::test::Peer(quoll::test::start_httpbin()); }
    static void TearDownTestSuite()
    {
        delete s_httpbin;
        s_httpbin = nullptr;
    }

    void SetUp() override
    {
        m_scratch = quoll::test::make_temp_dir("quoll-run");
        m_data = m_scratch / "data";
        m_workspace = m_scratch / "ws";
        // run_quoll() redirects both output streams into files in this folder, so it must exist
        // before the first run.
        fs::create_directories(m_data);
        fs::create_directories(m_workspace / "users");
        fs::create_directories(m_workspace / ".env");
        std::string base = "http://127.0.0.1:" + std::to_string(s_httpbin->port());
        // The port is known only at run time, so it goes into a workspace global and the request
        // files below refer to `{{base}}`.
        write("quoll.workspace.yaml", "name: Demo\nglobals:\n- key: base\n  value: " + base + "\n");
        write(".env/dev.env.yaml", "id: 33333333-3333-4333-8333-333333333333\nname: dev\nvariables:\n- key: who\n  value: dev-user\n"
                                   "- key: token\n  secret: true\n  reference: 44444444-4444-4444-8444-444444444444\n");
        // `who` is defined only in the dev environment, so it takes its value from `-e dev` or a
        // --var. The preScript makes a run of this request print the note about scripts.
        write("users/get.request.yaml", "id: 11111111-1111-4111-8111-111111111111\nname: Get User\nmethod: GET\n"
                                        "url: '{{base}}/anything/{{who}}'\npreScript: 'ql.test(\"x\", () => {})'\n");
        write("missing.request.yaml", "id: 22222222-2222-4222-8222-222222222222\nname: Missing\nmethod: GET\nurl: '{{base}}/status/404'\n");
        write("secret.request.yaml", "id: 55555555-5555-4555-8555-555555555555\nname: Secret\nmethod: GET\n"
                                     "url: '{{base}}/headers'\nheaders:\n- key: X-Token\n  value: '{{token}}'\n");
        write("png.request.yaml", "id: 66666666-6666-4666-8666-666666666666\nname: Picture\nmethod: GET\nurl: '{{base}}/image/png'\n");
    }
    void TearDown() override { fs::remove_all(m_scratch); }

    void write(const std::string& name, const std::string& text) { quoll::test::write_text(m_workspace / name, text); }
    // Puts `run` in front and the workspace last, so a test lists only what is special to it.
    quoll::test::ProcessResult run(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), { "run" });
        arguments.insert(arguments.end(), { "-w", m_workspace.string() });
        return run_quoll(arguments, m_data);
    }

    static inline quoll::test::Peer* s_httpbin = nullptr;
    fs::path m_scratch, m_data, m_workspace;
};

}

TEST_F(RunCommand, SendsTheResolvedRequestAndPrintsItForAPerson)
{
    // `who` is given twice, and the URL in the output shows which value was used.
    auto result = run({ "get user", "--var", "who=first", "--var", "who=second" });
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out.starts_with("200 OK  \xC2\xB7  ")) << result.out;
    EXPECT_NE(result.out.find("/anything/second\n\n"), std::string::npos) << "the later --var wins: " << result.out;
    EXPECT_EQ(result.err, "note: pre/post request scripts are not run headless\n");
}

TEST_F(RunCommand, FindsRequestsByPathSlugAndFileName)
{
    struct Case {
        std::string argument;
        int status;
        // Two requests exist with different URLs, so the final URL proves which one was picked;
        // the exit status alone wouldn't.
        std::string url_path; // where the request that was found sends
    };
    // Status 1 for `missing` still means that the request was found and sent: the server answered
    // 404.
    const std::vector<Case> cases = {
        { "users/get", 0, "/anything/" },                      // under the root, suffix added
        { "users/get.request.yaml", 0, "/anything/" },         // under the root as typed
        { "get-user", 0, "/anything/" },                       // the slug of the name
        { "GET USER", 0, "/anything/" },                       // the name, ASCII case ignored
        { "missing", 1, "/status/404" },                       // the file name
        { (m_workspace / "missing.request.yaml").string(), 1, "/status/404" }, // a path as typed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        auto result = run({ c.argument, "--json" });
        ASSERT_EQ(result.status, c.status) << result.err;
        auto printed = nlohmann::json::parse(result.out);
        EXPECT_NE(printed.at("finalUrl").get<std::string>().find(c.url_path), std::string::npos) << result.out;
    }
    auto unknown = run({ "nothing-like-it" });
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "error: no request matching `nothing-like-it` in " + m_workspace.string() + "\n");

    // Written only after the loop, because it would make `get-user` and `GET USER` above
    // ambiguous. Its name differs from `Get User` just in case, so both match and nothing is sent.
    fs::create_directories(m_workspace / "other");
    write("other/get-user.request.yaml", "id: 77777777-7777-4777-8777-777777777777\nname: get user\nmethod: GET\nurl: x\n");
    auto ambiguous = run({ "Get User" });
    EXPECT_EQ(ambiguous.status, 2);
    EXPECT_EQ(ambiguous.err, "error: `Get User` is ambiguous \xE2\x80\x94 matches: get user, Get User\n");
}

TEST_F(RunCommand, NonSuccessExitsOneAndPrintsTheResponse)
{
    auto result = run({ "missing" });
    EXPECT_EQ(result.status, 1);
    // The reason phrase comes from the server, so both spellings are accepted.
    EXPECT_TRUE(result.out.starts_with("404 NOT FOUND") || result.out.starts_with("404 Not Found")) << result.out;
}

TEST_F(RunCommand, BinaryBodiesArePlaceholdersForPeopleAndBase64InJson)
{
    // Found by its name, Picture; the file itself is called png.request.yaml.
    auto human = run({ "picture" });
    ASSERT_EQ(human.status, 0) << human.err;
    // The text before and after the byte count is searched separately, so the size of the picture
    // isn't fixed here.
    EXPECT_NE(human.out.find("[binary body \xE2\x80\x94 "), std::string::npos);
    EXPECT_NE(human.out.find(" bytes \xE2\x80\x94 use --json for base64]\n"), std::string::npos);

    auto json = run({ "picture", "--json" });
    ASSERT_EQ(json.status, 0) << json.err;
    // Plain nlohmann::json sorts its keys. The ordered type keeps them as printed, which the
    // comparison of key order below needs.
    auto object = nlohmann::ordered_json::parse(json.out);
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "status", "statusText", "timingMs", "finalUrl", "httpVersion", "headers",
                        "contentType", "sizeBytes", "body", "bodyBase64", "redactedVars", "redactedAuth", "redactedTls" }));
    EXPECT_TRUE(object["bodyBase64"].is_string());
    EXPECT_EQ(object["body"], "");
}

TEST_F(RunCommand, SecretsLeftOutSayWhyAndSendTheVariableEmpty)
{
    auto result = run({ "secret", "-e", "dev", "--no-secrets" });
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "note: secret vars blanked (--no-secrets): token\n");
    EXPECT_NE(result.out.find("\"X-Token\":\"\""), std::string::npos) << result.out;

    // With --json the note on standard error goes away, and the variable is named in redactedVars
    // instead.
    auto json = run({ "secret", "-e", "dev", "--no-secrets", "--json" });
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.err, "");
    EXPECT_EQ(nlohmann::json::parse(json.out)["redactedVars"], nlohmann::json::array({ "token" }));
}

// The TLS library is loaded by the first call into it, in the middle of a
// send: trust decisions, client certificates in both forms and the failure
// text must all come through as when it was loaded at start.
TEST_F(RunCommand, HttpsWithTrustAndClientCertificates)
{
    auto pki = quoll::test::make_pki();
    int port = quoll::test::free_port();
    // `ssl_verify_client optional` lets clients connect with or without a certificate, so one
    // server does for all cases. Its answer contains the subject of the certificate it received,
    // which shows whether one was really presented.
    std::string server = "server { listen 127.0.0.1:@PORT@ ssl; ssl_certificate " + pki.path("server.pem").string()
        + "; ssl_certificate_key " + pki.path("server.key").string() + "; ssl_client_certificate "
        + pki.path("ca.pem").string() + "; ssl_verify_client optional; location / { return 200 \"client=$ssl_client_s_dn\"; } }\n";
    auto nginx = quoll::test::start_nginx(pki.path("nginx"), server, port);
    std::string url = "https://localhost:" + std::to_string(port) + "/";
    std::string ca = pki.path("ca.pem").string();
    struct Case {
        const char* name;
        std::string tls; // the request's tls block, YAML
        int status;
        const char* expected; // in the output (0) or the error (2)
    };
    // The first case names no CA, so the server's certificate is refused and nothing is printed as
    // a response. In the second, the line break right after `client=` matters: it matches only if
    // no subject follows. The last one also requires that the ending `.P12` in capitals is
    // accepted.
    const Case cases[] = {
        { "untrusted", "", 2, "error: Untrusted certificate: " },
        { "trusted, no client certificate", "tls:\n  caCertPath: " + ca + "\n", 0, "client=\n" },
        { "PEM client certificate", "tls:\n  caCertPath: " + ca + "\n  clientCertPath: " + pki.path("client.pem").string()
                + "\n  clientKeyPath: " + pki.path("client.key").string() + "\n",
            0, "client=CN=quoll-client\n" },
        { "PKCS#12 client certificate", "tls:\n  caCertPath: " + ca + "\n  clientCertPath: " + pki.path("client.P12").string()
                + "\n  clientCertPassword: secret\n",
            0, "client=CN=quoll-client\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round overwrites the same file. The tls block goes last and brings its own line
        // break, and an empty one leaves the request without TLS settings.
        write("tls.request.yaml", "id: 99999999-9999-4999-8999-999999999999\nname: Tls\nmethod: GET\nurl: " + url + "\n" + c.tls);
        auto result = run({ "tls" });
        EXPECT_EQ(result.status, c.status) << result.err;
        // A failed send reports on standard error, a response on standard output.
        const std::string& where = c.status == 0 ? result.out : result.err;
        EXPECT_NE(where.find(c.expected), std::string::npos) << result.out << result.err;
    }
    // The certificates have a folder of their own, which TearDown doesn't remove.
    fs::remove_all(pki.dir);
}

// Unicode tables are loaded only when text is not ASCII: a host in
// full-width forms is mapped to ASCII on the way out.
TEST_F(RunCommand, AHostInFullWidthFormsReachesTheServer)
{
    std::string port = std::to_string(s_httpbin->port());
    // "127.0.0.1" in full-width digits and full stops.
    std::string host = "\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97\xEF\xBC\x8E\xEF\xBC\x90\xEF\xBC\x8E\xEF\xBC\x90\xEF\xBC\x8E\xEF\xBC\x91";
    write("wide.request.yaml", "id: 77777777-7777-4777-8777-777777777777\nname: Wide\nmethod: get\nurl: http://" + host + ":" + port + "/anything\n");
    auto result = run({ "wide", "--json" });
    ASSERT_EQ(result.status, 0) << result.err;
    auto printed = nlohmann::json::parse(result.out);
    // The final URL must show the mapped host in plain ASCII, which proves more than the
    // connection succeeding.
    EXPECT_EQ(printed["finalUrl"], "http://127.0.0.1:" + port + "/anything");
    EXPECT_EQ(printed["status"], 200);
}

TEST_F(RunCommand, UsageAndSendErrors)
{
    // Called directly because run() would add a workspace. Only this usage mistake is followed by
    // the pointer to --help; the unknown environment below gets a single line.
    auto no_request = run_quoll({ "run" }, m_data);
    EXPECT_EQ(no_request.status, 2);
    EXPECT_EQ(no_request.err, "error: run needs a <request> (path or name)\n\nrun `quoll --help` for usage\n");

    // Nothing is expected to listen on port 1, so the connection fails. The wording after `error:
    // ` is left open.
    write("down.request.yaml", "id: 88888888-8888-4888-8888-888888888888\nname: Down\nmethod: GET\nurl: http://127.0.0.1:1/\n");
    auto down = run({ "down" });
    EXPECT_EQ(down.status, 2);
    EXPECT_TRUE(down.err.starts_with("error: ")) << down.err;
    EXPECT_EQ(down.out, "");

    auto bad_env = run({ "get user", "-e", "nope" });
    EXPECT_EQ(bad_env.status, 2);
    EXPECT_EQ(bad_env.err, "error: environment not found: nope\n");
}

TEST_F(RunCommand, DecompressionBombEndsWithAnErrorLineInBoundedMemory)
{
    quoll::test::Peer hostile = quoll::test::start_hostile_peer();
    write("bomb.request.yaml", "id: aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa\nname: Bomb\nmethod: GET\nurl: "
            + hostile.url("http", "127.0.0.1", "/gzip-zeros?mib=1024") + "\n");
    // 1 GiB of zeros sent as 1 MiB of gzip. The address space allowed is a
    // small multiple of the body cap and far below what the bomb unpacks to.
    std::optional<size_t> address_space_kib = size_t(1536) << 10;
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer reserves terabytes of address space for itself.
    address_space_kib.reset();
#endif
    // run() has no parameter for the memory limit, hence the direct call. When the optional is
    // empty, run_quoll() leaves out the `ulimit` part.
    auto result = run_quoll({ "run", "bomb", "-w", m_workspace.string() }, m_data, fs::current_path(), address_space_kib);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_EQ(result.out, "");
    // The first line names the host and port, and the cause follows after an empty line, so the
    // two are checked apart.
    EXPECT_TRUE(result.err.starts_with("error: Request failed: 127.0.0.1:" + std::to_string(hostile.port()) + "\n\n"))
        << result.err;
    EXPECT_NE(result.err.find("response body too large: the decoded body grew past 256 MiB"), std::string::npos)
        << result.err;
}

TEST_F(RunCommand, JsonBodyAndHeadersMatchWhatCurlFetches)
{
    // A static page, so two separate fetches return the same body.
    std::string url = "http://127.0.0.1:" + std::to_string(s_httpbin->port()) + "/robots.txt";
    write("robots.request.yaml", "id: 99999999-9999-4999-8999-999999999999\nname: Robots\nmethod: GET\nurl: " + url + "\n");
    auto result = run({ "robots", "--json" });
    ASSERT_EQ(result.status, 0) << result.err;
    auto object = nlohmann::json::parse(result.out);

    fs::path headers_file = m_scratch / "curl-headers.txt";
    // `-D` sends the headers to a file, which leaves only the body in curl's output.
    std::string command = "curl -s -D " + quoll::test::shell_quote(headers_file.string()) + " " + quoll::test::shell_quote(url);
    auto curl = quoll::test::run_command(command);
    ASSERT_EQ(curl.status, 0);
    EXPECT_EQ(object["body"], curl.output);

    // Every header curl saw is in ours, name lower-cased, value the same (but the date).
    std::istringstream lines(quoll::test::read_file_text(headers_file));
    std::string line;
    std::getline(lines, line); // status line
    std::map<std::string, std::string> ours;
    for (const auto& header : object["headers"])
        ours[header["key"]] = header["value"];
    // Lines end in CR LF and getline removes just the LF, so the empty line that ends the headers
    // reads as a lone CR.
    for (; std::getline(lines, line) && line != "\r";) {
        auto colon = line.find(':');
        std::string name = line.substr(0, colon);
        // tolower needs a value in the range of unsigned char; a negative char would be undefined
        // behaviour.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        // Cuts the colon, the space after it and the trailing CR. For `Content-Length: 30` the
        // colon is at 14 and the line has 19 characters with its CR, so this takes 19 - 14 - 3 = 2
        // characters from position 16: `30`.
        std::string value = line.substr(colon + 2, line.size() - colon - 3);
        SCOPED_TRACE(name);
        // Must stop the test when the name is missing, because the lookup below would add an empty
        // entry for it.
        ASSERT_TRUE(ours.contains(name));
        // The two fetches may fall in different seconds, so for the date only its presence counts.
        if (name != "date") {
            EXPECT_EQ(ours[name], value);
        }
    }
}

// Needs neither a server nor a workspace, so it stays outside the fixture and makes its own data
// folder. The help is compared byte for byte, so a change to its text has to be made in the golden
// file too.
TEST(CommandLineUsage, HelpMatchesTheGoldenFile)
{
    fs::path data = quoll::test::make_temp_dir("quoll-usage");
    auto result = run_quoll({ "--help" }, data);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, quoll::test::read_file_text(fs::path(QUOLL_SOURCE_DIR) / "tests/cli/usage.golden"));
    fs::remove_all(data);
}
