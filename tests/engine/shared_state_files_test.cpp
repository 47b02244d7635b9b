// The small state files of the data folder that the window, `quoll run` and
// `quoll mcp` all rewrite: processes changing one at the same moment keep
// each other's changes.

#include "engine/script/mcp_trust.h"
#include "engine/script/script_trust.h"
#include "engine/tls/host_certs.h"
#include "engine/tls/host_certs_internal.h"
#include "support/temp_folder.h"
#include "vars/prefs.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace quoll;

namespace {

constexpr int PROCESSES = 2;
// Enough changes that, without the lock, two processes' saves overlap.
constexpr int CHANGES = 20;

std::string script_text(int process, int change)
{
    return "quoll.test('process " + std::to_string(process) + " change " + std::to_string(change) + "')";
}

std::string host_name(int process, int change)
{
    return "host-" + std::to_string(process) + "-" + std::to_string(change) + ".test";
}

// A kind of state file: what each process does to it, started together with
// the others, and what the file must then hold.
struct Kind {
    const char* name;
    std::function<void(const fs::path& data, int process)> run;
    std::function<void(const fs::path& data)> check;
};

std::vector<Kind> kinds()
{
    return {
        { "script trust",
            [](const fs::path& data, int process) {
                // Loaded once, as the window's set-up does, then changed.
                auto trust = script_trust::ScriptTrust::load(data / "script-trust.json");
                for (int change = 0; change < CHANGES; ++change)
                    trust.trust({ script_text(process, change) });
            },
            [](const fs::path& data) {
                auto trust = script_trust::ScriptTrust::load(data / "script-trust.json");
                for (int process = 0; process < PROCESSES; ++process)
                    for (int change = 0; change < CHANGES; ++change)
                        EXPECT_TRUE(trust.is_trusted(script_text(process, change))) << script_text(process, change);
            } },
        { "MCP server trust",
            [](const fs::path& data, int process) {
                auto trust = mcp_trust::McpTrust::load(data / "mcp-trust.json");
                for (int change = 0; change < CHANGES; ++change)
                    trust.trust(script_text(process, change));
            },
            [](const fs::path& data) {
                auto trust = mcp_trust::McpTrust::load(data / "mcp-trust.json");
                for (int process = 0; process < PROCESSES; ++process)
                    for (int change = 0; change < CHANGES; ++change)
                        EXPECT_TRUE(trust.is_trusted(script_text(process, change))) << script_text(process, change);
            } },
        { "preferences",
            // Each process changes a field of its own, from what it last read.
            [](const fs::path&, int process) {
                for (int change = 1; change <= CHANGES; ++change) {
                    prefs::AppPrefs wanted = prefs::get();
                    if (process == 0)
                        wanted.timeout_ms = change;
                    else
                        wanted.max_redirects = change;
                    auto saved = prefs::set(wanted);
                    ASSERT_TRUE(saved.has_value()) << saved.error().message();
                }
            },
            [](const fs::path&) {
                prefs::AppPrefs saved = prefs::get();
                EXPECT_EQ(saved.timeout_ms, CHANGES);
                EXPECT_EQ(saved.max_redirects, CHANGES);
                EXPECT_EQ(saved.follow_redirects, std::nullopt);
            } },
        { "client certificates",
            [](const fs::path&, int process) {
                certs::forget_cached_list();
                for (int change = 0; change < CHANGES; ++change) {
                    certs::HostCerts list = certs::get();
                    list.entries.push_back({ "", host_name(process, change), true, {} });
                    auto saved = certs::set(std::move(list));
                    ASSERT_TRUE(saved.has_value()) << saved.error();
                }
            },
            [](const fs::path&) {
                certs::forget_cached_list();
                std::vector<std::string> hosts;
                for (const auto& entry : certs::get().entries)
                    hosts.push_back(entry.host);
                std::vector<std::string> expected;
                for (int process = 0; process < PROCESSES; ++process)
                    for (int change = 0; change < CHANGES; ++change)
                        expected.push_back(host_name(process, change));
                std::ranges::sort(hosts);
                std::ranges::sort(expected);
                EXPECT_EQ(hosts, expected);
            } },
    };
}

// Failures recorded so far in this test; a forked child inherits its
// parent's, and reports only those it adds.
int failures_so_far()
{
    const auto* result = testing::UnitTest::GetInstance()->current_test_info()->result();
    int failures = 0;
    for (int part = 0; part < result->total_part_count(); ++part)
        failures += result->GetTestPartResult(part).failed() ? 1 : 0;
    return failures;
}

TEST(SharedStateFiles, ProcessesChangingOneFileTogetherKeepEachOthersChanges)
{
    for (const auto& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        test::TempFolder scratch("quoll-state-files");
        // The preferences and certificates live in the data folder of the
        // application identifier; the trust files are given their paths.
        ::setenv("XDG_DATA_HOME", scratch.path().c_str(), 1);
        fs::path data = scratch.path() / "data";

        // The children block on the pipe until the parent closes it, so
        // that they start their changes at the same moment.
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        std::vector<pid_t> children;
        for (int process = 0; process < PROCESSES; ++process) {
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(start[1]);
                char byte;
                (void)::read(start[0], &byte, 1);
                int inherited = failures_so_far();
                kind.run(data, process);
                ::_exit(failures_so_far() > inherited ? 1 : 0);
            }
            children.push_back(child);
        }
        ::close(start[0]);
        ::close(start[1]);
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
        }
        kind.check(data);
        ::unsetenv("XDG_DATA_HOME");
    }
}

}
