#include "vars/secrets.h"

#include "keyring_peer.h"
#include "scratch_folder.h"
#include "util/app_identity.h"
#include "vars/cli_secrets.h"
#include "vars/keyring.h"
#include "vars/secrets_internal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace backend = quoll::secrets::backend;
namespace istore = quoll::secrets::istore;
namespace secrets = quoll::secrets;
namespace vstore = quoll::secrets::vstore;
using quoll::test::fresh_service_stem;
using quoll::test::KeyringPeer;
using quoll::test::read_bytes;
using quoll::test::read_value;
using quoll::test::TempFolder;

namespace {

const std::string NO_KEYRING_PREFIX = "secrets unavailable: no system keyring is available \xE2\x80\x94 install and unlock "
                                      "GNOME Keyring or KWallet (Secret Service), then restart Quoll (";
const std::string NOT_IN_THIS_PROCESS = "secrets unavailable: the secrets vault is not available in this process";

// One process's secret store, on the shared keyring under service names of
// its own, with its vault in a fresh folder.
class SecretStore : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KeyringPeer::shared().ready()) << "no private gnome-keyring could be started";
        std::string stem = fresh_service_stem();
        services = { stem + ".app.internal", stem + ".old.internal", stem + ".old.app" };
        vault_path = folder.path() / "data" / "secrets.vault";
        restart(WithPath::Yes);
    }

    enum class WithPath { Yes, No };

    // A new process: empty caches, the vault opened again on first use.
    void restart(WithPath with_path)
    {
        sources.reset();
        cell.reset();
        store.reset();
        path.reset();
        path.emplace();
        if (with_path == WithPath::Yes)
            path->set_once(vault_path);
        // As in the program: changes to the store take the vault's lock.
        store.emplace(kv, services, [this] { return path->get(); });
        cell.emplace(*path, *store);
        sources.emplace(secrets::Sources { *cell, services.former });
    }

    std::optional<std::string> former_copy(const std::string& reference)
    {
        return read_value(backend::get(services.former, reference));
    }

    TempFolder folder;
    std::filesystem::path vault_path;
    istore::Services services;
    istore::RealKv kv;
    std::optional<vstore::PathSlot> path;
    std::optional<istore::InternalStore> store;
    std::optional<vstore::Cell> cell;
    std::optional<secrets::Sources> sources;
};

TEST_F(SecretStore, ValuesRoundTripAcrossProcesses)
{
    ASSERT_TRUE(secrets::set(*sources, "ref-1", "one").has_value());
    ASSERT_TRUE(secrets::set(*sources, "ref-1", "uno").has_value());
    ASSERT_TRUE(secrets::set(*sources, "ref-2", "two").has_value());
    ASSERT_TRUE(secrets::remove(*sources, "ref-2").has_value());

    restart(WithPath::Yes);
    EXPECT_EQ(read_value(secrets::get(*sources, "ref-1")), "uno");
    EXPECT_EQ(read_value(secrets::get(*sources, "ref-2")), std::nullopt);
    struct stat info {};
    ASSERT_EQ(::stat(vault_path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(SecretStore, ReservedReferencesAreRefusedAndOthersAreOrdinary)
{
    for (const char* reference : { "vault.master-key", "cli.secrets_allowed", "vault.", "cli.anything" }) {
        SCOPED_TRACE(reference);
        EXPECT_EQ(read_value(secrets::get(*sources, reference)), "error: reserved reference");
        auto set = secrets::set(*sources, reference, "x");
        ASSERT_FALSE(set.has_value());
        EXPECT_EQ(set.error().message(), "reserved reference");
        auto removed = secrets::remove(*sources, reference);
        ASSERT_FALSE(removed.has_value());
        EXPECT_EQ(removed.error().message(), "reserved reference");
    }
    // Nothing was touched: not even the vault key was created.
    EXPECT_EQ(read_value(backend::get(services.internal, "store")), std::nullopt);

    for (const char* reference : { "vault", "cli", "vaultx", "clix", "Vault.x", "CLI.x", " vault.x" }) {
        SCOPED_TRACE(reference);
        ASSERT_TRUE(secrets::set(*sources, reference, "ordinary").has_value());
        EXPECT_EQ(read_value(secrets::get(*sources, reference)), "ordinary");
    }
}

TEST_F(SecretStore, ReadingOrDeletingAReferenceHeldNowhereWritesNothing)
{
    EXPECT_EQ(read_value(secrets::get(*sources, "nowhere")), std::nullopt);
    ASSERT_TRUE(secrets::remove(*sources, "nowhere").has_value());
    EXPECT_FALSE(std::filesystem::exists(vault_path));

    ASSERT_TRUE(secrets::set(*sources, "somewhere", "x").has_value());
    std::string before = read_bytes(vault_path);
    EXPECT_EQ(read_value(secrets::get(*sources, "nowhere")), std::nullopt);
    ASSERT_TRUE(secrets::remove(*sources, "nowhere").has_value());
    EXPECT_EQ(read_bytes(vault_path), before);
}

TEST_F(SecretStore, AFormerIdentityValueMovesIntoTheVaultWhenRead)
{
    ASSERT_TRUE(backend::set(services.former, "old-ref", "old value").has_value());
    EXPECT_EQ(read_value(secrets::get(*sources, "old-ref")), "old value");
    EXPECT_EQ(former_copy("old-ref"), std::nullopt);

    restart(WithPath::Yes);
    EXPECT_EQ(read_value(secrets::get(*sources, "old-ref")), "old value");
}

// Two processes (the window and the command line, say) each move their own
// former-identity values into one vault at the same time: every value must
// end up in the vault, none lost between the vault and the keyring.
constexpr const char* RACE_SETTINGS = "QUOLL_TEST_VAULT_RACE";
constexpr int RACE_VALUES_PER_PROCESS = 25;

std::string race_reference(int process, int index)
{
    return "race-" + std::to_string(process) + "-" + std::to_string(index);
}

// Starts this test program again to run only `test`, with `settings` in the
// environment variable `variable`; the child's pid, or 0 when it could not start.
pid_t start_child(const char* test, const char* variable, const std::string& settings)
{
    ::setenv(variable, settings.c_str(), 1);
    std::string filter = std::string("--gtest_filter=") + test;
    char* arguments[] = { const_cast<char*>("/proc/self/exe"), filter.data(), nullptr };
    pid_t child = 0;
    int spawned = ::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, arguments, environ);
    ::unsetenv(variable);
    return spawned == 0 ? child : 0;
}

void expect_children_succeed(const std::vector<pid_t>& children)
{
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
}

// The settings a child process needs to open the same store: the vault
// path, the three service names, then `rest`, one line each.
std::string child_settings(const std::filesystem::path& vault_path, const istore::Services& services, const std::string& rest)
{
    return vault_path.string() + "\n" + services.internal + "\n" + services.legacy_internal + "\n" + services.former + "\n" + rest;
}

std::vector<std::string> settings_lines(const char* variable, size_t count)
{
    std::vector<std::string> parts;
    std::string text = std::getenv(variable);
    for (size_t at = 0, next; at <= text.size(); at = next + 1) {
        next = text.find('\n', at);
        if (next == std::string::npos)
            next = text.size();
        parts.push_back(text.substr(at, next - at));
    }
    EXPECT_EQ(parts.size(), count);
    parts.resize(count);
    return parts;
}

TEST_F(SecretStore, TwoProcessesMovingValuesIntoOneVaultLoseNone)
{
    // The master key first, so that both processes share it.
    ASSERT_TRUE(secrets::set(*sources, "first", "value").has_value());
    for (int process = 0; process < 2; ++process)
        for (int i = 0; i < RACE_VALUES_PER_PROCESS; ++i)
            ASSERT_TRUE(backend::set(services.former, race_reference(process, i), "value " + race_reference(process, i)).has_value());

    std::vector<pid_t> children;
    for (int process = 0; process < 2; ++process) {
        pid_t child = start_child("SecretStoreChild.MovesItsValues", RACE_SETTINGS,
            child_settings(vault_path, services, std::to_string(process)));
        ASSERT_NE(child, 0);
        children.push_back(child);
    }
    expect_children_succeed(children);

    restart(WithPath::Yes);
    EXPECT_EQ(read_value(secrets::get(*sources, "first")), "value");
    for (int process = 0; process < 2; ++process) {
        for (int i = 0; i < RACE_VALUES_PER_PROCESS; ++i) {
            std::string reference = race_reference(process, i);
            EXPECT_EQ(former_copy(reference), std::nullopt) << reference;
            EXPECT_EQ(read_value(secrets::get(*sources, reference)), "value " + reference) << reference;
        }
    }
}

// Two processes started together on a keyring without a vault key (the
// first start, with the window and `quoll mcp` launched at once): both must
// end with one key, so that neither's vault is unreadable to the other and
// moved aside with its secrets.
constexpr const char* FIRST_START_SETTINGS = "QUOLL_TEST_FIRST_START";
constexpr int FIRST_START_PROCESSES = 3;
constexpr int FIRST_START_VALUES = 4;
// Long enough for every child to be waiting, short beside the test's limit.
constexpr auto FIRST_START_WAIT = std::chrono::seconds(20);

std::string first_start_reference(int process, int index)
{
    return "first-start-" + std::to_string(process) + "-" + std::to_string(index);
}

TEST_F(SecretStore, ProcessesStartingTogetherShareOneKeyAndKeepEverySecret)
{
    std::filesystem::path go = folder.path() / "go";
    std::vector<pid_t> children;
    for (int process = 0; process < FIRST_START_PROCESSES; ++process) {
        pid_t child = start_child("SecretStoreChild.StartsFirstAndStoresItsValues", FIRST_START_SETTINGS,
            child_settings(vault_path, services, std::to_string(process) + "\n" + go.string()));
        ASSERT_NE(child, 0);
        children.push_back(child);
    }
    // Each child has spawned and reached its wait by now, most likely; they
    // then find the keyring without a key within the same moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::ofstream(go) << "go";
    expect_children_succeed(children);

    restart(WithPath::Yes);
    for (int process = 0; process < FIRST_START_PROCESSES; ++process)
        for (int i = 0; i < FIRST_START_VALUES; ++i)
            EXPECT_EQ(read_value(secrets::get(*sources, first_start_reference(process, i))),
                "value " + first_start_reference(process, i));
    for (const auto& entry : std::filesystem::directory_iterator(vault_path.parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".corrupt-"), std::string::npos) << entry.path();
}

TEST_F(SecretStore, SettingDropsAFormerCopyOnlyWhenTheVaultDidNotHoldTheReference)
{
    ASSERT_TRUE(backend::set(services.former, "ref", "former").has_value());
    ASSERT_TRUE(secrets::set(*sources, "ref", "new").has_value());
    EXPECT_EQ(former_copy("ref"), std::nullopt);

    ASSERT_TRUE(backend::set(services.former, "ref", "former again").has_value());
    ASSERT_TRUE(secrets::set(*sources, "ref", "newer").has_value());
    EXPECT_EQ(former_copy("ref"), "former again");
    EXPECT_EQ(read_value(secrets::get(*sources, "ref")), "newer");
}

TEST_F(SecretStore, DeletingRemovesTheVaultValueAndTheFormerCopy)
{
    ASSERT_TRUE(secrets::set(*sources, "ref", "value").has_value());
    ASSERT_TRUE(backend::set(services.former, "ref", "former").has_value());
    ASSERT_TRUE(secrets::remove(*sources, "ref").has_value());
    EXPECT_EQ(former_copy("ref"), std::nullopt);
    EXPECT_EQ(read_value(secrets::get(*sources, "ref")), std::nullopt);
}

TEST_F(SecretStore, ALostKeyMovesTheOldVaultAsideAndStartsEmpty)
{
    ASSERT_TRUE(secrets::set(*sources, "ref", "value").has_value());
    ASSERT_TRUE(backend::remove(services.internal, "store").has_value());

    restart(WithPath::Yes);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_value(secrets::get(*sources, "ref")), std::nullopt);
    std::string line = testing::internal::GetCapturedStderr();
    std::string expected_start = "[quoll] secrets vault at " + vault_path.string() + " could not be decrypted; moved aside to "
        + vault_path.string() + ".corrupt-";
    EXPECT_EQ(line.substr(0, expected_start.size()), expected_start) << line;
    EXPECT_FALSE(std::filesystem::exists(vault_path));
}

TEST_F(SecretStore, WithoutAVaultPathEveryAccessFailsAndTheKeyringIsNotAsked)
{
    restart(WithPath::No);
    ASSERT_TRUE(backend::set(services.former, "ref", "former").has_value());
    EXPECT_EQ(read_value(secrets::get(*sources, "ref")), "error: " + NOT_IN_THIS_PROCESS);
    auto set = secrets::set(*sources, "ref", "x");
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().message(), NOT_IN_THIS_PROCESS);
    auto removed = secrets::remove(*sources, "ref");
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().message(), NOT_IN_THIS_PROCESS);
    EXPECT_EQ(former_copy("ref"), "former");
    EXPECT_EQ(read_value(backend::get(services.internal, "store")), std::nullopt);
}

TEST_F(SecretStore, ABadKeyFailsTheVaultForGoodAndLeavesTheFileAlone)
{
    ASSERT_TRUE(secrets::set(*sources, "ref", "value").has_value());
    std::string file = read_bytes(vault_path);
    ASSERT_TRUE(backend::set(services.internal, "store", R"({"vault.master-key":"AAECAwQFBgcICQoLDA0ODw=="})").has_value());

    restart(WithPath::Yes);
    const std::string expected = "secrets unavailable: vault master key has the wrong length";
    EXPECT_EQ(read_value(secrets::get(*sources, "ref")), "error: " + expected);
    auto set = secrets::set(*sources, "ref", "x");
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().message(), expected);
    EXPECT_EQ(read_bytes(vault_path), file);
}

TEST_F(SecretStore, AnUnreadableVaultFileIsTheVaultFailure)
{
    std::filesystem::create_directories(vault_path); // a folder in place of the file
    EXPECT_EQ(read_value(secrets::get(*sources, "ref")), "error: secrets unavailable: vault I/O error: Is a directory");
}

TEST_F(SecretStore, AFailedVaultWriteIsTheVaultsOwnText)
{
    ASSERT_TRUE(secrets::set(*sources, "ref", "old").has_value());
    std::filesystem::create_directories(folder.path() / "data" / "secrets.vault.tmp");
    auto set = secrets::set(*sources, "ref", "new");
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().message(), "vault I/O error: Is a directory");
    EXPECT_EQ(read_value(secrets::get(*sources, "ref")), "old");
}

TEST_F(SecretStore, ConcurrentFirstUsersShareOneOpening)
{
    ASSERT_TRUE(secrets::set(*sources, "ref", "value").has_value());
    restart(WithPath::Yes);
    constexpr int THREADS = 8; // enough to make the first users overlap
    std::vector<std::optional<std::string>> seen(THREADS);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i)
        threads.emplace_back([&, i] { seen[i] = read_value(secrets::get(*sources, "ref")); });
    for (auto& thread : threads)
        thread.join();
    for (const auto& value : seen)
        EXPECT_EQ(value, "value");
}

TEST(VaultPath, OnlyTheFirstPathCounts)
{
    vstore::PathSlot slot;
    EXPECT_EQ(slot.get(), std::nullopt);
    slot.set_once("/first/secrets.vault");
    slot.set_once("/second/secrets.vault");
    EXPECT_EQ(slot.get(), std::filesystem::path("/first/secrets.vault"));
}

// The process-wide store can be opened only once per process, so these run
// in a re-executed child of the test program: the statement exits with 0 when
// every check holds, else prints what failed.
class ProcessWide : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

[[noreturn]] void finish(const std::vector<std::string>& failures, const std::filesystem::path& scratch = {})
{
    // _Exit runs no destructors: the scratch folder goes here.
    if (!scratch.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    }
    for (const auto& failure : failures)
        std::fprintf(stderr, "%s\n", failure.c_str());
    std::fflush(stderr);
    std::_Exit(failures.empty() ? 0 : 1);
}

void check(std::vector<std::string>& failures, bool holds, const std::string& what)
{
    if (!holds)
        failures.push_back(what);
}

[[noreturn]] void no_secret_service_child()
{
    std::vector<std::string> failures;
    TempFolder folder;
    quoll::test::PrivateBus bare;
    if (!bare.start(folder.path()))
        finish({ "no bus" });
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bare.address().c_str(), 1);
    secrets::init(folder.path() / "secrets.vault");
    auto texts = std::vector<std::string> {
        secrets::get("ref").error().message(),
        secrets::set("ref", "x").error().message(),
        secrets::remove("ref").error().message(),
    };
    for (const auto& text : texts) {
        check(failures, text.starts_with(NO_KEYRING_PREFIX) && text.ends_with(")"), "text: " + text);
        check(failures, text.find("secrets unavailable: ", 1) == std::string::npos, "prefix twice: " + text);
        check(failures, text.size() > NO_KEYRING_PREFIX.size() + 1, "no client text: " + text);
    }
    auto switch_state = quoll::cli_secrets::read();
    check(failures, !switch_state && switch_state.error().starts_with(NO_KEYRING_PREFIX), "switch read");
    check(failures, !std::filesystem::exists(folder.path() / "secrets.vault"), "vault written");
    bare.stop();
    finish(failures, folder.path());
    std::_Exit(2);
}

[[noreturn]] void without_init_child()
{
    std::vector<std::string> failures;
    check(failures, secrets::get("ref").error().message() == NOT_IN_THIS_PROCESS, "get");
    check(failures, secrets::set("ref", "x").error().message() == NOT_IN_THIS_PROCESS, "set");
    check(failures, secrets::remove("ref").error().message() == NOT_IN_THIS_PROCESS, "remove");
    finish(failures);
    std::_Exit(2);
}

[[noreturn]] void headless_path_child()
{
    std::vector<std::string> failures;
    TempFolder folder;
    ::setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
    auto path = secrets::headless_vault_path();
    auto expected = folder.path() / std::string(quoll::app_identity::APP_ID) / "secrets.vault";
    check(failures, path == expected, "headless path");
    secrets::init(*path);
    secrets::init(folder.path() / "elsewhere.vault");
    secrets::prewarm();
    check(failures, secrets::set("ref", "value").has_value(), "set");
    check(failures, read_value(secrets::get("ref")) == "value", "get");
    check(failures, std::filesystem::exists(expected), "vault at the first path");
    check(failures, !std::filesystem::exists(folder.path() / "elsewhere.vault"), "second path used");
    check(failures, quoll::cli_secrets::set_enabled(quoll::cli_secrets::Switch::On).has_value(), "switch on");
    check(failures, quoll::cli_secrets::read() == quoll::cli_secrets::Switch::On, "switch reads on");
    check(failures, quoll::cli_secrets::set_enabled(quoll::cli_secrets::Switch::Off).has_value(), "switch off");
    check(failures, quoll::cli_secrets::read() == quoll::cli_secrets::Switch::Off, "switch reads off");
    finish(failures, folder.path());
    std::_Exit(2);
}

[[noreturn]] void no_data_folder_child()
{
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    std::_Exit(secrets::headless_vault_path() ? 1 : 0);
    std::_Exit(2);
}

TEST_F(ProcessWide, NoSecretServiceOnTheBusGivesTheUnavailableTextOnce)
{
    EXPECT_EXIT(no_secret_service_child(), testing::ExitedWithCode(0), "");
}

TEST_F(ProcessWide, WithoutInitEveryAccessFails)
{
    EXPECT_EXIT(without_init_child(), testing::ExitedWithCode(0), "");
}

TEST_F(ProcessWide, TheHeadlessPathServesTheProcessWideStore)
{
    ASSERT_TRUE(KeyringPeer::shared().ready());
    EXPECT_EXIT(headless_path_child(), testing::ExitedWithCode(0), "");
}

TEST_F(ProcessWide, NoHeadlessPathWithoutADataFolder)
{
    EXPECT_EXIT(no_data_folder_child(), testing::ExitedWithCode(0), "");
}

}

// A child's store, opened as a fresh process opens it: the vault path and
// the service names from its settings, changes under the vault's lock.
struct ChildStore {
    explicit ChildStore(const std::vector<std::string>& settings)
        : services { settings[1], settings[2], settings[3] }
        , store(kv, services, [this] { return path.get(); })
        , cell(path, store)
        , sources { cell, services.former }
    {
        path.set_once(settings[0]);
    }

    istore::RealKv kv;
    istore::Services services;
    vstore::PathSlot path;
    istore::InternalStore store;
    vstore::Cell cell;
    secrets::Sources sources;
};

// The half of TwoProcessesMovingValuesIntoOneVaultLoseNone that runs in each
// of its two processes; it skips when run directly.
TEST(SecretStoreChild, MovesItsValues)
{
    if (!std::getenv(RACE_SETTINGS))
        GTEST_SKIP() << "runs only in a process started by TwoProcessesMovingValuesIntoOneVaultLoseNone";
    auto parts = settings_lines(RACE_SETTINGS, 5);
    ASSERT_TRUE(KeyringPeer::shared().ready());
    ChildStore child(parts);
    int process = std::stoi(parts[4]);
    for (int i = 0; i < RACE_VALUES_PER_PROCESS; ++i) {
        std::string reference = race_reference(process, i);
        EXPECT_EQ(read_value(secrets::get(child.sources, reference)), "value " + reference);
    }
}

// One of the processes of ProcessesStartingTogetherShareOneKeyAndKeepEverySecret:
// waits for the go file, then stores its values; it skips when run directly.
TEST(SecretStoreChild, StartsFirstAndStoresItsValues)
{
    if (!std::getenv(FIRST_START_SETTINGS))
        GTEST_SKIP() << "runs only in a process started by ProcessesStartingTogetherShareOneKeyAndKeepEverySecret";
    auto parts = settings_lines(FIRST_START_SETTINGS, 6);
    ASSERT_TRUE(KeyringPeer::shared().ready());
    ChildStore child(parts);
    int process = std::stoi(parts[4]);
    auto deadline = std::chrono::steady_clock::now() + FIRST_START_WAIT;
    while (!std::filesystem::exists(parts[5]) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < FIRST_START_VALUES; ++i) {
        std::string reference = first_start_reference(process, i);
        auto stored = secrets::set(child.sources, reference, "value " + reference);
        EXPECT_TRUE(stored.has_value()) << stored.error().message();
    }
}
