/*
 * Checks how a stored list of per-host TLS settings is matched to a request. The score() table
 * pins the number a pattern earns against a host and port, the best_match() table pins which entry
 * those numbers choose, and a JSON round trip pins the defaults. The last test goes the whole way,
 * from a certificates.json in a temporary data home to for_url(), which takes the URL as typed.
 * The loaded list lives as long as the process, so the environment has to be in place before the
 * first lookup.
 */
#include "engine/host_certs.h"

#include "codec/codec.h"

#include <gtest/gtest.h>

namespace quoll::certs {
namespace {

TEST(HostCertScoreTest, PatternsTable)
{
    struct Case {
        const char* pattern;
        std::string_view host;
        std::optional<uint16_t> port;
        std::optional<int> score;
    };
    // A wildcard host earns 1, an exact host 3, and a matching port adds 1. So an exact host
    // without a port (3) still beats a wildcard with one (2). No value means no match: a pattern
    // with a port needs that very port, a wildcard spans several labels but not the bare domain,
    // and a bad port such as 99999 voids the whole pattern instead of being dropped.
    const Case cases[] = {
        { "api.corp.test", "api.corp.test", 443, 3 },
        { "  API.Corp.Test ", "api.corp.test", 443, 3 },
        { "api.corp.test:8443", "api.corp.test", 8443, 4 },
        { "api.corp.test:8443", "api.corp.test", 443, std::nullopt },
        { "api.corp.test:+8443", "api.corp.test", 8443, 4 },
        { "*.corp.test", "a.corp.test", 443, 1 },
        { "*.corp.test", "a.b.corp.test", std::nullopt, 1 },
        { "*.corp.test", "corp.test", 443, std::nullopt },
        { "*.corp.test:8443", "a.corp.test", 8443, 2 },
        { "*.corp.test:8443", "a.corp.test", std::nullopt, std::nullopt },
        { "*", "a.corp.test", 443, std::nullopt },
        { "*.", "a.corp.test", 443, std::nullopt },
        { "a.*.corp.test", "a.b.corp.test", 443, std::nullopt },
        { "*corp.test", "acorp.test", 443, std::nullopt },
        { "corp.test:", "corp.test", 443, std::nullopt },
        { "corp.test:99999", "corp.test", 443, std::nullopt },
        { "[::1]:8443", "::1", 8443, 4 },
        { "[::1]", "::1", 8443, 3 },
        { "::1", "::1", 443, std::nullopt },
        { "", "corp.test", 443, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(score(c.pattern, c.host, c.port), c.score);
    }
}

TEST(HostCertScoreTest, BestMatchOrder)
{
    auto entry = [](std::string host, std::string ca, bool enabled = true) {
        return HostCert { "", std::move(host), enabled, { .ca_cert_path = std::move(ca) } };
    };
    struct Case {
        const char* name;
        std::vector<HostCert> entries;
        std::string_view host;
        std::optional<uint16_t> port;
        std::optional<std::string> chosen; // by its ca path
    };
    // The scores explain the winners: 3 beats 1 in the first case, 4 beats 3 in the second. For
    // a.b.corp.test both wildcards earn 1, so pattern length decides, and only then the order in
    // the list.
    const Case cases[] = {
        { "exact over wildcard", { entry("*.corp.test", "w"), entry("api.corp.test", "e") }, "api.corp.test", 443,
            "e" },
        { "port over no port", { entry("api.corp.test", "e"), entry("api.corp.test:443", "p") }, "api.corp.test",
            443, "p" },
        { "longer pattern on a tie", { entry("*.corp.test", "short"), entry("*.b.corp.test", "long") },
            "a.b.corp.test", 443, "long" },
        { "first of equals", { entry("api.corp.test", "1"), entry("api.corp.test", "2") }, "api.corp.test", 443,
            "1" },
        { "disabled never matches", { entry("api.corp.test", "1", false) }, "api.corp.test", 443, std::nullopt },
        { "no default port matches only portless patterns",
            { entry("grpc.corp.test:443", "p"), entry("grpc.corp.test", "any") }, "grpc.corp.test", std::nullopt,
            "any" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HostCert* best = best_match(c.entries, c.host, c.port);
        if (!c.chosen) {
            EXPECT_EQ(best, nullptr);
            continue;
        }
        // A fatal check, because the next line dereferences the pointer.
        ASSERT_NE(best, nullptr);
        EXPECT_EQ(best->tls.ca_cert_path, *c.chosen);
    }
}

TEST(HostCertRecordTest, DefaultsAndWrittenForm)
{
    // Only the host is given, so the other fields show their defaults, and the unknown key must
    // not make reading fail.
    auto read = codec::from_json_text<HostCerts>(R"({"entries":[{"host":"a.test","extra":1}]})");
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->entries.size(), 1u);
    EXPECT_TRUE(read->entries[0].enabled);
    EXPECT_EQ(read->entries[0].id, "");
    // Writing spells out every default and drops the unknown key; a renamed or reordered field
    // breaks this text.
    EXPECT_EQ(codec::to_json_compact(*read),
        R"({"entries":[{"id":"","host":"a.test","enabled":true,"tls":{"caCertPath":"","clientCertPath":"","clientKeyPath":"","clientCertPassword":"","insecureSkipVerify":false}}]})");
}

}
}

#include "peer.h"
#include "util/app_identity.h"

namespace quoll::certs {
namespace {

// The list is read once per process; this is the only test that fills it.
TEST(HostCertLookupTest, ForUrlReadsTheFileOnceAndMatchesByHostAndPort)
{
    auto home = test::make_temp_dir("quoll-certs");
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    auto folder = home / std::string(app_identity::APP_ID);
    std::filesystem::create_directories(folder);
    test::write_text(folder / "certificates.json", R"({"entries":[
        {"id":"1","host":"api.corp.test:8443","enabled":true,"tls":{"caCertPath":"port"}},
        {"id":"2","host":"*.corp.test","enabled":true,"tls":{"caCertPath":"wild"}},
        {"id":"3","host":"localhost:8080","enabled":true,"tls":{"caCertPath":"local"}},
        {"id":"4","host":"[::1]:8443","enabled":true,"tls":{"caCertPath":"v6"}}]})");
    // Fatal, since with another path the lookups below would read a different file.
    ASSERT_EQ(certs_path(), folder / "certificates.json");

    struct Case {
        std::string_view url;
        std::optional<std::string> ca;
    };
    const Case cases[] = {
        { "https://api.corp.test:8443/x", "port" },
        { "https://api.corp.test/x", "wild" },
        { "localhost:8080/ping", "local" },
        { "http://localhost:8080/ping", "local" },
        { "https://localhost/ping", std::nullopt },
        { "https://[::1]:8443/", "v6" },
        { "https://corp.test/", std::nullopt },
        { "  ", std::nullopt },
        { "ftp://://x", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto tls = for_url(c.url);
        EXPECT_EQ(tls.has_value(), c.ca.has_value());
        // When only one side has a value, the check above has already reported it, and this guard
        // keeps the empty one from being dereferenced.
        if (tls && c.ca) {
            EXPECT_EQ(tls->ca_cert_path, *c.ca);
        }
    }

    // Later edits by hand take effect at the next start only.
    test::write_text(folder / "certificates.json", R"({"entries":[]})");
    // get() keeps the four entries loaded earlier, while read_from_disk() below looks at the file
    // again on each call.
    EXPECT_EQ(get().entries.size(), 4u);
    // Unreadable or malformed files read as the empty list.
    test::write_text(folder / "certificates.json", "{\"entries\":[]} trailing");
    EXPECT_TRUE(read_from_disk().entries.empty());
    test::write_text(folder / "certificates.json", "\xff\xfe");
    EXPECT_TRUE(read_from_disk().entries.empty());
    std::filesystem::remove_all(home);
    // The folder is gone by now, so a missing file also reads as the empty list.
    EXPECT_TRUE(read_from_disk().entries.empty());
    ::unsetenv("XDG_DATA_HOME");
}

}
}
