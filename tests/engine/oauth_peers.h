#pragma once

// The real peers of the OAuth 2.0 tests: oauth2-mock-server on 127.0.0.1 at
// a free port, steered per request through the scope it is sent, and
// recording every token request it receives; a browser played with
// libcurl; the real secret store on the private keyring.

#include "../vars/keyring_peer.h"
#include "peer.h"
#include "vars/secrets.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quoll::test {

// What the mock server does besides its usual answer, chosen by the scope of
// the request (both the authorization request and the token request carry it).
inline constexpr const char* MOCK_SERVER_SCRIPT = R"JS(
const [, , modulePath, portText, logPath] = process.argv;
const { OAuth2Server } = await import(modulePath);
const fs = await import('node:fs');
const server = new OAuth2Server();
await server.issuer.keys.generate('RS256');
server.service.on('beforeResponse', (response, req) => {
  fs.appendFileSync(logPath, JSON.stringify({ keys: Object.keys(req.body), body: req.body, headers: req.headers }) + '\n');
  const scope = req.body.scope;
  if (scope === 'no-refresh') delete response.body.refresh_token;
  if (scope === 'empty-access') response.body.access_token = '';
  if (scope === 'no-access') delete response.body.access_token;
  if (scope === 'text-lifetime') { response.body.expires_in = '3600'; delete response.body.token_type; }
  if (scope === 'refused') { response.statusCode = 401; response.body = { error: 'invalid_client' }; }
});
server.service.on('beforeAuthorizeRedirect', (redirect, req) => {
  const scope = req.query.scope;
  const params = redirect.url.searchParams;
  if (scope === 'tamper-state') params.set('state', params.get('state') + 'x');
  if (scope === 'deny') { params.set('error', 'access_denied'); }
  if (scope === 'drop-state') params.delete('state');
});
await server.start(Number(portText), '127.0.0.1');
process.on('SIGTERM', async () => { await server.stop(); process.exit(0); });
)JS";

// The token requests the mock server received, oldest first.
struct TokenRequestLog {
    std::filesystem::path path;

    std::vector<nlohmann::json> entries() const
    {
        std::vector<nlohmann::json> entries;
        std::istringstream lines(read_file_text(path));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty())
                entries.push_back(nlohmann::json::parse(line));
        return entries;
    }
};

struct MockAuthServer {
    std::filesystem::path folder;
    TokenRequestLog log;
    std::optional<Peer> peer;

    ~MockAuthServer()
    {
        peer.reset();
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }

    std::string url(const std::string& path) const { return peer->url("http", "127.0.0.1", path); }
};

inline void start_mock_auth_server(MockAuthServer& server)
{
    server.folder = make_temp_dir("quoll-oauth-mock");
    auto script = server.folder / "mock.mjs";
    write_text(script, MOCK_SERVER_SCRIPT);
    server.log.path = server.folder / "token-requests.jsonl";
    write_text(server.log.path, "");
    int port = free_port();
    std::string module = "file://" QUOLL_SOURCE_DIR "/tests/peers/node_modules/oauth2-mock-server/dist/index.mjs";
    server.peer.emplace(std::vector<std::string> { "/usr/bin/node", script.string(), module, std::to_string(port),
                            server.log.path.string() },
        port);
}

// What the played browser ended with.
struct BrowserVisit {
    long status = 0;
    std::string body;
    std::string error;
};

inline size_t collect_bytes(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Follows `url` and its redirects the way a browser would, with a GET.
inline BrowserVisit follow(const std::string& url)
{
    BrowserVisit visit;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_bytes);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &visit.body);
    CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK)
        visit.error = curl_easy_strerror(code);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &visit.status);
    curl_easy_cleanup(curl);
    return visit;
}

// The user's browser: opened on a URL, it follows it on a thread of its own,
// so the opener returns at once as a desktop's would.
class PlayedBrowser {
public:
    ~PlayedBrowser()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    // The opener to hand to the flow.
    auto opener()
    {
        return [this](const std::string& url) -> std::expected<void, std::string> {
            std::lock_guard lock(m_mutex);
            m_opened.push_back(url);
            m_thread = std::thread([this, url] {
                BrowserVisit visit = follow(url);
                std::lock_guard lock(m_mutex);
                m_visit = std::move(visit);
            });
            return {};
        };
    }

    // The last visit, once the browser is done with it.
    BrowserVisit visit()
    {
        if (m_thread.joinable())
            m_thread.join();
        std::lock_guard lock(m_mutex);
        return m_visit;
    }

    std::vector<std::string> opened()
    {
        std::lock_guard lock(m_mutex);
        return m_opened;
    }

private:
    std::mutex m_mutex;
    std::thread m_thread;
    std::vector<std::string> m_opened;
    BrowserVisit m_visit;
};

// The process-wide secret store, its vault in a folder of this test program
// and its key on the private keyring. The vault path can be set only once a
// process, so every OAuth test shares it.
struct VaultFolder {
    std::filesystem::path path = make_temp_dir("quoll-oauth-vault");
    ~VaultFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

inline bool secret_store_ready()
{
    static bool ready = [] {
        if (!KeyringPeer::shared().ready())
            return false;
        static VaultFolder folder;
        secrets::init(folder.path / "secrets.vault");
        return true;
    }();
    return ready;
}

// A token reference no other test uses.
inline std::string fresh_token_ref(const std::string& stem)
{
    static int counter = 0;
    return "oauth-test-" + stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

}
