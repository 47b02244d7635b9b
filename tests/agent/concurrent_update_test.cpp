// The window and headless MCP servers are separate processes that each load,
// change and save the policy and the ledger; inside each, several agent calls
// and window commands do the same on their own threads. Every change must
// survive all the others.
#include "agent/policy/agent_policy.h"
#include "agent/agent_trust.h"

#include "data_folder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using quoll::agent_policy::AgentPolicy;
using quoll::agent_policy::Binding;
using quoll::agent_trust::Ledger;

static constexpr int PROCESSES = 3;
static constexpr int THREADS_PER_PROCESS = 2;
static constexpr int UPDATES_PER_THREAD = 10;
static constexpr const char* WORKSPACE = "/workspace";

// Adds one binding and one approval per step; true when every save succeeded.
static bool make_changes(const std::string& writer)
{
    for (int step = 0; step < UPDATES_PER_THREAD; ++step) {
        std::string name = writer + "-" + std::to_string(step);
        auto policy = quoll::agent_policy::update([&](AgentPolicy& current) {
            current.bindings[name] = Binding { name, {}, {} };
            return true;
        });
        auto ledger = quoll::agent_trust::update_ledger([&](Ledger& current) {
            current.approve(WORKSPACE, { name, "p", "n", 1 });
            return true;
        });
        if (!policy || !ledger)
            return false;
    }
    return true;
}

static bool run_threads(const std::string& process_name)
{
    std::atomic<bool> all_saved = true;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS_PER_PROCESS; ++t) {
        threads.emplace_back([&, t] {
            if (!make_changes(process_name + "-t" + std::to_string(t)))
                all_saved = false;
        });
    }
    for (auto& thread : threads)
        thread.join();
    return all_saved;
}

TEST(ConcurrentUpdate, ProcessesAndThreadsLoseNoBindingOrApproval)
{
    quoll::test::DataFolder data;
    std::vector<pid_t> children;
    for (int p = 0; p < PROCESSES; ++p) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            ::_exit(run_threads("p" + std::to_string(p)) ? 0 : 1);
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed to save";
    }

    const size_t expected = PROCESSES * THREADS_PER_PROCESS * UPDATES_PER_THREAD;
    EXPECT_EQ(AgentPolicy::load().bindings.size(), expected);
    EXPECT_EQ(Ledger::load().list(WORKSPACE).size(), expected);
}
