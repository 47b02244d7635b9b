// The engine's added cost per request: the whole pipeline (`execute_with`,
// no scripts) against a bare libcurl GET of the same loopback URL, each with
// a fresh handle per request as the engine builds a fresh client per run.
// Both read 1 KiB and 1 MiB bodies from nginx, over HTTP and HTTPS.

#include "../tests/engine/pki.h"
#include "engine/execute.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>

namespace {

using namespace quoll;

// The two sizes are also the benchmark arguments: they select the URL and are the exact body
// length each run checks for.
constexpr size_t SMALL_BODY = 1024;
constexpr size_t LARGE_BODY = 1024 * 1024;

// Members are destroyed in reverse order, so nginx goes before the pki folder that holds its
// configuration, certificates and served files.
struct Server {
    test::Pki pki;
    int http_port;
    int https_port;
    std::unique_ptr<test::Peer> nginx;
};

Server& server()
{
    // Runs once, on the first call. Both benchmark bodies call server() before their loop, so
    // starting nginx is not timed.
    static Server* s = [] {
        // Both ports are picked before nginx exists, because the HTTPS port has to be written into
        // the configuration text below.
        auto* created = new Server { test::make_pki(), test::free_port(), test::free_port(), nullptr };
        auto root = created->pki.path("www");
        std::filesystem::create_directories(root);
        // Both files are written before nginx starts, and their names are the paths url_of builds.
        test::write_text(root / "small", std::string(SMALL_BODY, 'a'));
        test::write_text(root / "large", std::string(LARGE_BODY, 'b'));
        // The plain server keeps the literal @PORT@, with http_port handed to start_nginx
        // separately; only the HTTPS port is filled in here.
        std::string servers = "server { listen 127.0.0.1:@PORT@; root " + root.string() + "; }\n"
            + "server { listen 127.0.0.1:" + std::to_string(created->https_port) + " ssl; ssl_certificate "
            + created->pki.path("server.pem").string() + "; ssl_certificate_key "
            + created->pki.path("server.key").string() + "; root " + root.string() + "; }\n";
        // Guaranteed elision: a Peer is neither copied nor moved.
        created->nginx.reset(new test::Peer(test::start_nginx(created->pki.path("nginx"), servers, created->http_port)));
        return created;
    }();
    // Stops nginx when the program ends.
    static std::unique_ptr<Server> owner(s);
    return *s;
}

std::string url_of(bool https, size_t size)
{
    int port = https ? server().https_port : server().http_port;
    return std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port)
        + (size == SMALL_BODY ? "/small" : "/large");
}

// libcurl takes a return value other than the byte count it passed in as a write error and aborts
// the transfer, so the full size * count is returned.
size_t append(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void bare_curl(benchmark::State& state, bool https)
{
    std::string url = url_of(https, static_cast<size_t>(state.range(0)));
    std::string ca = server().pki.path("ca.pem").string();
    // Global set-up is done ahead of the loop; otherwise the first curl_easy_init would do it
    // inside the measured time.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    for (auto _ : state) {
        std::string body;
        // A new handle has no connection to reuse, so each iteration pays for the TCP connect and,
        // over HTTPS, the TLS handshake.
        CURL* handle = curl_easy_init();
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
        // libcurl verifies the peer by default, so the test authority has to be named or the HTTPS
        // transfer fails.
        if (https)
            curl_easy_setopt(handle, CURLOPT_CAINFO, ca.c_str());
        // The length check matters because an HTTP error page also ends in CURLE_OK when
        // CURLOPT_FAILONERROR is not set.
        if (curl_easy_perform(handle) != CURLE_OK || body.size() != static_cast<size_t>(state.range(0)))
            state.SkipWithError("bare GET failed");
        curl_easy_cleanup(handle);
        benchmark::DoNotOptimize(body);
    }
}

// The spec and options are built once and reused, so the loop times only execute_with. The CA path
// mirrors the bare curl side.
void engine_execute(benchmark::State& state, bool https)
{
    model::HttpRequestSpec spec;
    spec.method = "GET";
    spec.url = url_of(https, static_cast<size_t>(state.range(0)));
    if (https)
        spec.tls.ca_cert_path = server().pki.path("ca.pem").string();
    engine::ExecOptions options;
    // One isolated jar, made before the loop, serves all the iterations of a run.
    options.jar = cookies::Jar::isolated();
    for (auto _ : state) {
        auto response = engine::execute_with(spec, options);
        // The same two checks as in bare_curl: the request succeeded and the body has the size
        // asked for.
        if (!response || response->size_bytes != static_cast<uint64_t>(state.range(0)))
            state.SkipWithError("engine GET failed");
        benchmark::DoNotOptimize(response);
    }
}

// BENCHMARK registers a function that takes only the state, so each wrapper fixes the scheme for
// one of the two shared bodies.
void BM_BareCurlHttp(benchmark::State& state) { bare_curl(state, false); }
void BM_EngineHttp(benchmark::State& state) { engine_execute(state, false); }
void BM_BareCurlHttps(benchmark::State& state) { bare_curl(state, true); }
void BM_EngineHttps(benchmark::State& state) { engine_execute(state, true); }

// Wall time is used since the wait for nginx, a separate process, belongs to the cost. The four
// registrations share arguments and unit so that their rows compare directly.
BENCHMARK(BM_BareCurlHttp)->Arg(SMALL_BODY)->Arg(LARGE_BODY)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EngineHttp)->Arg(SMALL_BODY)->Arg(LARGE_BODY)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BareCurlHttps)->Arg(SMALL_BODY)->Arg(LARGE_BODY)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EngineHttps)->Arg(SMALL_BODY)->Arg(LARGE_BODY)->Unit(benchmark::kMicrosecond)->UseRealTime();

}
