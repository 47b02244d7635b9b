#include "engine/tls/host_certs.h"
#include "engine/tls/host_certs_internal.h"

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
        ASSERT_NE(best, nullptr);
        EXPECT_EQ(best->tls.ca_cert_path, *c.chosen);
    }
}

// A save made from the list this process last saw (`base`) onto a file
// another process changed since (`on_disk`); entries told apart by id, their
// versions by the ca path.
TEST(HostCertMergeTest, KeepsWhatAnotherProcessChangedAndThisOneLeftAlone)
{
    auto entry = [](std::string id, std::string version) {
        return HostCert { id, id + ".corp.test", true, { .ca_cert_path = std::move(version) } };
    };
    struct Case {
        const char* name;
        std::vector<HostCert> base, wanted, on_disk, expected;
    };
    const Case cases[] = {
        { "another's addition follows ours", { entry("a", "1") }, { entry("a", "1"), entry("b", "1") },
            { entry("a", "1"), entry("c", "1") }, { entry("a", "1"), entry("b", "1"), entry("c", "1") } },
        { "our removal stands", { entry("a", "1"), entry("b", "1") }, { entry("a", "1") },
            { entry("a", "1"), entry("b", "1") }, { entry("a", "1") } },
        { "another's edit of an entry we left", { entry("a", "1") }, { entry("a", "1") }, { entry("a", "2") },
            { entry("a", "2") } },
        { "our edit wins over another's", { entry("a", "1") }, { entry("a", "3") }, { entry("a", "2") },
            { entry("a", "3") } },
        { "another's removal of an entry we left", { entry("a", "1"), entry("b", "1") },
            { entry("a", "1"), entry("b", "1") }, { entry("b", "1") }, { entry("b", "1") } },
        { "our edit of an entry another removed", { entry("a", "1"), entry("b", "1") },
            { entry("a", "3"), entry("b", "1") }, { entry("b", "1") }, { entry("a", "3"), entry("b", "1") } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(merge({ c.base }, { c.wanted }, { c.on_disk }).entries, c.expected);
    }
}

TEST(HostCertRecordTest, DefaultsAndWrittenForm)
{
    auto read = codec::from_json_text<HostCerts>(R"({"entries":[{"host":"a.test","extra":1}]})");
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->entries.size(), 1u);
    EXPECT_TRUE(read->entries[0].enabled);
    EXPECT_EQ(read->entries[0].id, "");
    EXPECT_EQ(codec::to_json_compact(*read),
        R"({"entries":[{"id":"","host":"a.test","enabled":true,"tls":{"caCertPath":"","clientCertPath":"","clientKeyPath":"","clientCertPassword":"","insecureSkipVerify":false}}]})");
}

}
}

#include "engine/tls/host_certs_internal.h"
#include "engine/peer.h"
#include "util/app_identity.h"

namespace quoll::certs {
namespace {

// The list is read once per process; requests sent by earlier tests may
// already have filled it, so the test starts as a fresh process would.
TEST(HostCertLookupTest, ForUrlReadsTheFileOnceAndMatchesByHostAndPort)
{
    forget_cached_list();
    auto home = test::make_temp_dir("quoll-certs");
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    auto folder = home / std::string(app_identity::APP_ID);
    std::filesystem::create_directories(folder);
    test::write_text(folder / "certificates.json", R"({"entries":[
        {"id":"1","host":"api.corp.test:8443","enabled":true,"tls":{"caCertPath":"port"}},
        {"id":"2","host":"*.corp.test","enabled":true,"tls":{"caCertPath":"wild"}},
        {"id":"3","host":"localhost:8080","enabled":true,"tls":{"caCertPath":"local"}},
        {"id":"4","host":"[::1]:8443","enabled":true,"tls":{"caCertPath":"v6"}}]})");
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
        if (tls && c.ca) {
            EXPECT_EQ(tls->ca_cert_path, *c.ca);
        }
    }

    // Later edits by hand take effect at the next start only.
    test::write_text(folder / "certificates.json", R"({"entries":[]})");
    EXPECT_EQ(get().entries.size(), 4u);
    // Unreadable or malformed files read as the empty list.
    test::write_text(folder / "certificates.json", "{\"entries\":[]} trailing");
    EXPECT_TRUE(read_from_disk().entries.empty());
    test::write_text(folder / "certificates.json", "\xff\xfe");
    EXPECT_TRUE(read_from_disk().entries.empty());
    std::filesystem::remove_all(home);
    EXPECT_TRUE(read_from_disk().entries.empty());
    ::unsetenv("XDG_DATA_HOME");
    forget_cached_list(); // these test hosts must not follow later requests
}

}
}

#include "vars/keyring_peer.h"
#include "store/secrets/secret_error.h"
#include "vars/secrets.h"

#include <functional>

namespace quoll::certs {
namespace {

// The real secret store on the private keyring, with a vault of its own for
// the whole test program (the vault path is set once per process).
struct SaveVault {
    std::filesystem::path folder = test::make_temp_dir("quoll-certs-vault");
    ~SaveVault()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

static bool secret_store_started()
{
    static const bool ready = [] {
        if (!test::KeyringPeer::shared().ready())
            return false;
        static SaveVault vault;
        secrets::init(vault.folder / "secrets.vault");
        return true;
    }();
    return ready;
}

static std::optional<std::string> stored(const std::string& reference)
{
    auto value = secrets::get(reference);
    if (!value)
        return "error: " + value.error().message();
    return *value;
}

static bool is_v4_uuid(std::string_view text)
{
    return text.size() == 36 && text[8] == '-' && text[13] == '-' && text[14] == '4' && text[18] == '-'
        && text[23] == '-' && text.find_first_not_of("0123456789abcdef-") == std::string_view::npos;
}

// Saves run against a data folder of their own. The registry is process-wide,
// so each test leaves it unread, as a fresh process has it, for the request
// tests that follow.
class HostCertSaveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(secret_store_started()) << "no private gnome-keyring could be started";
        m_home = test::make_temp_dir("quoll-certs-save");
        ::setenv("XDG_DATA_HOME", m_home.c_str(), 1);
        ASSERT_TRUE(set({}).has_value());
    }
    void TearDown() override
    {
        ::setenv("XDG_DATA_HOME", m_home.c_str(), 1);
        EXPECT_TRUE(set({}).has_value()); // deletes what the test stored
        forget_cached_list();
        ::unsetenv("XDG_DATA_HOME");
        std::error_code ignored;
        std::filesystem::remove_all(m_home, ignored);
    }
    std::filesystem::path folder() const { return m_home / std::string(app_identity::APP_ID); }
    std::filesystem::path file() const { return folder() / "certificates.json"; }

    std::filesystem::path m_home;
};

TEST_F(HostCertSaveTest, SaveNormalisesEntriesAndMovesSecretsIntoTheStore)
{
    std::filesystem::remove_all(folder()); // the first save makes the folder
    HostCerts list { { { "", " API.Corp.Test ", true,
                           { .client_cert_path = "/certs/client.pem", .client_key_pem = "KEY TEXT",
                               .client_cert_password = "plain password" } },
        { "kept-id", "*.corp.test:8443", false, { .client_cert_password = "{{clientPass}}" } } } };
    auto saved = set(list);
    ASSERT_TRUE(saved.has_value()) << saved.error();

    std::string text = test::read_file_text(file());
    auto on_disk = codec::from_json_text<HostCerts>(text);
    ASSERT_TRUE(on_disk.has_value());
    EXPECT_EQ(*on_disk, get()); // the process-wide list is the list as saved
    EXPECT_EQ(text, codec::to_json_indented(*on_disk));
    EXPECT_FALSE(text.ends_with("\n"));
    EXPECT_EQ(text.find("KEY TEXT"), std::string::npos);
    EXPECT_EQ(text.find("plain password"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder() / ("certificates.tmp." + std::to_string(::getpid()))));

    ASSERT_EQ(on_disk->entries.size(), 2u);
    const auto& first = on_disk->entries[0];
    EXPECT_TRUE(is_v4_uuid(first.id)) << first.id;
    EXPECT_EQ(first.host, "api.corp.test");
    EXPECT_EQ(first.tls.client_key_pem, "");
    EXPECT_EQ(first.tls.client_cert_password, "");
    EXPECT_TRUE(is_v4_uuid(first.tls.client_key_pem_ref)) << first.tls.client_key_pem_ref;
    EXPECT_TRUE(is_v4_uuid(first.tls.client_cert_password_ref)) << first.tls.client_cert_password_ref;
    EXPECT_EQ(stored(first.tls.client_key_pem_ref), "KEY TEXT");
    EXPECT_EQ(stored(first.tls.client_cert_password_ref), "plain password");
    // A template stays in the file and nothing is stored for it.
    const auto& second = on_disk->entries[1];
    EXPECT_EQ(second.id, "kept-id");
    EXPECT_FALSE(second.enabled);
    EXPECT_EQ(second.tls.client_cert_password, "{{clientPass}}");
    EXPECT_EQ(second.tls.client_cert_password_ref, "");

    // Saving the list as it came back changes nothing and keeps the values.
    ASSERT_TRUE(set(*on_disk).has_value());
    EXPECT_EQ(get(), *on_disk);
    EXPECT_EQ(stored(first.tls.client_key_pem_ref), "KEY TEXT");
}

TEST_F(HostCertSaveTest, SaveDeletesTheSecretsTheListNoLongerNeeds)
{
    HostCerts list { { { "", "gone.corp.test", true, { .client_cert_path = "/c.pem", .client_key_pem = "GONE KEY",
                                                          .client_cert_password = "gone password" } },
        { "", "stays.corp.test", true, { .client_cert_path = "/c.pem", .client_cert_password = "first password" } } } };
    ASSERT_TRUE(set(list).has_value());
    HostCerts saved = get();
    const auto gone = saved.entries[0].tls;
    const std::string replaced_ref = saved.entries[1].tls.client_cert_password_ref;

    // The first entry is removed; the second's password becomes a template.
    HostCerts next { { saved.entries[1] } };
    next.entries[0].tls.client_cert_password = "{{clientPass}}";
    ASSERT_TRUE(set(next).has_value());
    EXPECT_EQ(stored(gone.client_key_pem_ref), std::nullopt);
    EXPECT_EQ(stored(gone.client_cert_password_ref), std::nullopt);
    EXPECT_EQ(stored(replaced_ref), std::nullopt);
    ASSERT_EQ(get().entries.size(), 1u);
    EXPECT_EQ(get().entries[0].tls.client_cert_password, "{{clientPass}}");
    EXPECT_EQ(get().entries[0].tls.client_cert_password_ref, "");
}

TEST_F(HostCertSaveTest, FailedSavesLeaveFileAndListAsTheyWere)
{
    HostCerts first { { { "1", "api.corp.test", true, { .ca_cert_path = "/ca.pem" } } } };
    ASSERT_TRUE(set(first).has_value());
    std::string text = test::read_file_text(file());
    HostCerts second { { { "2", "other.corp.test", true, { .ca_cert_path = "/other.pem" } } } };
    std::string temporary = (folder() / ("certificates.tmp." + std::to_string(::getpid()))).string();

    // The secret store refuses a reference it keeps for itself.
    HostCerts reserved { { { "3", "api.corp.test", true,
        { .client_cert_password = "pw", .client_cert_password_ref = "vault.mine" } } } };
    auto refused = set(reserved);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), secrets::SecretError::reserved().message());

    // The temporary file's name is taken by a folder.
    std::filesystem::create_directories(temporary);
    auto unwritable = set(second);
    ASSERT_FALSE(unwritable.has_value());
    EXPECT_EQ(unwritable.error(), "write " + temporary + ": Is a directory");
    std::filesystem::remove(temporary);

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string error;
    };
    std::string blocker = (m_home / "not-a-folder").string();
    const Case cases[] = {
        { "no data folder",
            [] {
                ::unsetenv("XDG_DATA_HOME");
                ::unsetenv("HOME");
            },
            "no OS data directory" },
        { "a file where the folder should be",
            [&] {
                test::write_text(blocker, "x");
                ::setenv("XDG_DATA_HOME", blocker.c_str(), 1);
            },
            "create " + blocker + "/" + std::string(app_identity::APP_ID) + ": Not a directory" },
    };
    const char* home = std::getenv("HOME");
    std::string saved_home = home ? home : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        auto failed = set(second);
        if (home)
            ::setenv("HOME", saved_home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", m_home.c_str(), 1);
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error(), c.error);
    }
    EXPECT_EQ(test::read_file_text(file()), text);
    EXPECT_EQ(get(), first);

    // A folder in the file's place makes the rename fail; the temporary
    // file stays behind and the old list stands.
    std::filesystem::remove(file());
    std::filesystem::create_directories(file() / "occupied");
    auto unrenamed = set(second);
    ASSERT_FALSE(unrenamed.has_value());
    EXPECT_EQ(unrenamed.error(), "rename into " + file().string() + ": Is a directory");
    EXPECT_TRUE(std::filesystem::is_regular_file(temporary));
    EXPECT_EQ(get(), first);
    std::filesystem::remove_all(file());
    std::filesystem::remove(temporary);
}

TEST_F(HostCertSaveTest, LiveConnectionsTakeTheRegisteredSettingsOnlyForEmptyOnes)
{
    HostCerts list { { { "", "live.corp.test", true,
        { .client_cert_path = "{{certDir}}/client.pem", .client_key_pem = "LIVE KEY",
            .client_cert_password = "live password" } } } };
    ASSERT_TRUE(set(list).has_value());
    const std::string url = "wss://live.corp.test/socket";

    auto registered = or_registered({}, url);
    EXPECT_EQ(registered.client_cert_path, "{{certDir}}/client.pem");
    EXPECT_EQ(registered.client_key_pem, "LIVE KEY");
    EXPECT_EQ(registered.client_cert_password, "live password");

    // A password alone counts as empty and is replaced.
    auto password_only = or_registered({ .client_cert_password = "mine" }, url);
    EXPECT_EQ(password_only.client_key_pem, "LIVE KEY");
    EXPECT_EQ(password_only.client_cert_password, "live password");

    model::TlsConfig insecure { .insecure_skip_verify = true };
    EXPECT_EQ(or_registered(insecure, url), insecure);
    model::TlsConfig own_ca { .ca_cert_path = "/mine.pem" };
    EXPECT_EQ(or_registered(own_ca, url), own_ca);
    EXPECT_EQ(or_registered({}, "wss://elsewhere.test/"), model::TlsConfig {});
}

}
}
