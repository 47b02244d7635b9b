/*
 * Tests the table of open prompts, where an agent request blocks until someone answers it, its
 * time runs out or its task is stopped. ask and ask_at put a prompt in the table and wait, while
 * answer finds it by id and hands over the decision. A listener hears of each change, and
 * HeardPrompts records those notices so that tests can wait for a prompt to open before acting on
 * it. The table and the listener are shared by the process, so tests clear the recorder first and
 * leave no prompt open.
 */
#include "agent/agent_prompt.h"
#include "agent/agent_prompt_internal.h"

#include "codec/codec.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using quoll::agent_prompt::Answer;
using quoll::agent_prompt::ask;
using quoll::agent_prompt::ask_at;
using quoll::agent_prompt::list;
using quoll::agent_prompt::Prompt;

namespace {

// What the process's one listener has been told, as lists of prompt ids.
class HeardPrompts {
public:
    static HeardPrompts& shared()
    {
        // Created once and never deleted, because the listener holds a bare pointer to it for the
        // rest of the process.
        static HeardPrompts* heard = [] {
            auto* instance = new HeardPrompts;
            instance->m_subscription = quoll::agent_prompt::set_listener([instance](const std::vector<Prompt>& prompts) { instance->add(prompts); });
            return instance;
        }();
        return *heard;
    }

    // Also forgets a planned action that never ran. Such an action may refer to local variables of
    // the code that set it, and a later notice must not call it.
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_lists.clear();
        m_during_notice = nullptr;
    }

    // Runs inside the listener, while the table is locked, on the next
    // notice that shows no open prompt.
    void during_next_empty_notice(std::function<void()> action)
    {
        std::lock_guard lock(m_mutex);
        m_during_notice = std::move(action);
    }

    // Returns a copy made under the lock, so the caller can inspect it while further notices
    // arrive.
    std::vector<std::vector<uint64_t>> lists() const
    {
        std::lock_guard lock(m_mutex);
        return m_lists;
    }

    // Waits until the listener has been told of `count` open prompts; the
    // ids of the last such list.
    std::vector<uint64_t> wait_for_open(size_t count)
    {
        // Only the latest list is compared, so an old list of the right size would end the wait at
        // once. Callers clear the recorder or make sure the table has changed since. There is no
        // time limit.
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_lists.empty() && m_lists.back().size() == count; });
        return m_lists.back();
    }

private:
    void add(const std::vector<Prompt>& prompts)
    {
        std::vector<uint64_t> ids;
        for (const auto& prompt : prompts)
            ids.push_back(prompt.id);
        // The action is taken out under the lock but run after it is released. Otherwise its sleep
        // would block the other methods, and calling one of them from the action would deadlock.
        std::function<void()> action;
        {
            std::lock_guard lock(m_mutex);
            // Exchanging it for null makes the action run once, even if more empty notices follow.
            if (ids.empty())
                action = std::exchange(m_during_notice, nullptr);
            m_lists.push_back(std::move(ids));
        }
        m_changed.notify_all();
        if (action)
            action();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    quoll::util::Subscription m_subscription; // kept for the whole test process
    std::vector<std::vector<uint64_t>> m_lists;
    std::function<void()> m_during_notice;
};

// Leaves the id and the expiry unset, since asking fills them in. The name, environment and body
// stay at their defaults.
Prompt write_request(std::string path)
{
    Prompt prompt;
    prompt.client = "test-agent";
    prompt.root = "/ws";
    prompt.path = std::move(path);
    prompt.method = "POST";
    prompt.url = "https://api.example.com/items";
    prompt.secrets = { "{{token}}" };
    return prompt;
}

}

TEST(Prompts, AnAnswerReachesTheWaitingRequestOnce)
{
    HeardPrompts& heard = HeardPrompts::shared();
    heard.clear();
    // ask blocks until it is answered, so it needs a thread of its own. Without the explicit async
    // policy the call could be deferred until get(), and the wait below would never end.
    auto waiting = std::async(std::launch::async, [] { return ask(write_request("a.request.yaml"), 60s); });
    auto open = heard.wait_for_open(1);
    uint64_t id = open.front();
    auto shown = list();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.front().path, "a.request.yaml");
    EXPECT_EQ(shown.front().id, id);

    ASSERT_TRUE(quoll::agent_prompt::answer(id, Answer::Session).has_value());
    EXPECT_EQ(waiting.get(), Answer::Session);
    EXPECT_TRUE(list().empty());
    // Shown once, withdrawn once: the waiting side's own withdrawal found
    // nothing left to remove and told nobody.
    EXPECT_EQ(heard.lists(), (std::vector<std::vector<uint64_t>> { { id }, {} }));

    auto again = quoll::agent_prompt::answer(id, Answer::Deny);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), "this request is no longer waiting (it timed out or the agent disconnected)");
    // An id that was never handed out gets the same message as one already answered.
    auto never = quoll::agent_prompt::answer(id + 1000, Answer::Once);
    ASSERT_FALSE(never.has_value());
    EXPECT_EQ(never.error().message(), "this request is no longer waiting (it timed out or the agent disconnected)");
}

TEST(Prompts, OpenPromptsAreListedOldestFirstWithRisingIds)
{
    HeardPrompts& heard = HeardPrompts::shared();
    heard.clear();
    auto first = std::async(std::launch::async, [] { return ask(write_request("first"), 60s); });
    // The second request starts only after the first is known to be open, which fixes the order of
    // their ids.
    uint64_t first_id = heard.wait_for_open(1).front();
    auto second = std::async(std::launch::async, [] { return ask(write_request("second"), 60s); });
    auto both = heard.wait_for_open(2);
    EXPECT_EQ(both.front(), first_id);
    EXPECT_GT(both.back(), first_id);
    auto shown = list();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].path, "first");
    EXPECT_EQ(shown[1].path, "second");

    // Answering in reverse order, with different answers, shows that each one reaches its own
    // request and not simply the oldest.
    ASSERT_TRUE(quoll::agent_prompt::answer(both.back(), Answer::AlwaysDeny).has_value());
    ASSERT_TRUE(quoll::agent_prompt::answer(first_id, Answer::Once).has_value());
    EXPECT_EQ(second.get(), Answer::AlwaysDeny);
    EXPECT_EQ(first.get(), Answer::Once);

    // Ids are never reused, answered or not.
    auto later = std::async(std::launch::async, [] { return ask(write_request("later"), 60s); });
    // Both answers have withdrawn their prompts, so the latest list is empty and this waits for
    // the new prompt.
    uint64_t later_id = heard.wait_for_open(1).front();
    EXPECT_GT(later_id, both.back());
    ASSERT_TRUE(quoll::agent_prompt::answer(later_id, Answer::Deny).has_value());
    EXPECT_EQ(later.get(), Answer::Deny);
}

TEST(Prompts, AnUnansweredPromptExpiresAndIsWithdrawn)
{
    HeardPrompts& heard = HeardPrompts::shared();
    heard.clear();
    // Runs on the test's own thread, as it returns after 20 ms. The given clock stands still and
    // the prompt expires anyway, so that clock only stamps the prompt and does not measure the
    // wait.
    auto result = ask_at(write_request("slow"), 20ms, {}, [] { return uint64_t { 1'700'000'000'000 }; });
    EXPECT_EQ(result, std::nullopt);
    EXPECT_TRUE(list().empty());
    auto lists = heard.lists();
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].size(), 1u);
    EXPECT_TRUE(lists[1].empty());
    // The id comes from the first notice, because the prompt has already left the table.
    auto late = quoll::agent_prompt::answer(lists[0].front(), Answer::Once);
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().message(), "this request is no longer waiting (it timed out or the agent disconnected)");
}

TEST(Prompts, ExpiryIsStampedFromTheClockAndTheLimit)
{
    HeardPrompts& heard = HeardPrompts::shared();
    heard.clear();
    std::stop_source stop;
    auto waiting = std::async(std::launch::async, [&] {
        return ask_at(write_request("stamped"), 60s, stop.get_token(), [] { return uint64_t { 5'000 }; });
    });
    heard.wait_for_open(1);
    auto open = list();
    ASSERT_EQ(open.size(), 1u);
    // The clock reads 5,000 and the limit of 60 s adds 60,000, which makes 65,000.
    EXPECT_EQ(open.front().expires_at_ms, 65'000u);
    EXPECT_EQ(quoll::codec::to_json_compact(open.front()),
        R"({"id":)" + std::to_string(open.front().id)
            + R"(,"client":"test-agent","root":"/ws","path":"stamped","name":"","environment":null,"method":"POST",)"
              R"("url":"https://api.example.com/items","body":null,"overrides":{},"secrets":["{{token}}"],"expiresAtMs":65000})");
    // Ends the wait right away; get() would otherwise hold the test for the full minute.
    stop.request_stop();
    EXPECT_EQ(waiting.get(), std::nullopt);
}

TEST(Prompts, CancellingTheWaitingTaskWithdrawsItsPrompt)
{
    HeardPrompts& heard = HeardPrompts::shared();
    heard.clear();
    std::stop_source stop;
    auto waiting = std::async(std::launch::async, [&] { return ask(write_request("gone"), 60s, stop.get_token()); });
    uint64_t id = heard.wait_for_open(1).front();
    stop.request_stop();
    // A stopped wait gives the same empty result as one that timed out.
    EXPECT_EQ(waiting.get(), std::nullopt);
    EXPECT_TRUE(list().empty());
    EXPECT_EQ(heard.lists().back(), std::vector<uint64_t> {});
    EXPECT_FALSE(quoll::agent_prompt::answer(id, Answer::Once).has_value());

    // A stop requested before the wait begins ends it at once, and the
    // prompt still leaves the table.
    std::stop_source already;
    already.request_stop();
    EXPECT_EQ(ask(write_request("never shown for long"), 60s, already.get_token()), std::nullopt);
    EXPECT_TRUE(list().empty());
}

TEST(Prompts, AnswersReadOnlyTheirExactNames)
{
    EXPECT_EQ(quoll::codec::from_json_text<Answer>(R"("alwaysDeny")").value(), Answer::AlwaysDeny);
    // Names are case sensitive, and neither snake case, an empty string nor a number is accepted.
    for (const char* text : { R"("Once")", R"("always_deny")", R"("")", "1" })
        EXPECT_FALSE(quoll::codec::from_json_text<Answer>(text).has_value()) << text;
}

// An answer taken from the table while its request stops waiting either
// reaches the request or fails with "the agent stopped waiting": it never
// reports success for an answer that the request did not get. The window
// between the two is widened by stopping the wait from inside the answer's
// own notice, with the table still locked.
TEST(Prompts, AnAnswerToARequestThatStoppedWaitingFailsVisibly)
{
    HeardPrompts& heard = HeardPrompts::shared();
    constexpr int ATTEMPTS = 20;
    bool seen_stopped = false;
    // Either outcome is legitimate in a single attempt, as it depends on how the threads are
    // scheduled. The loop repeats until the stopped case has been seen, at most 20 times.
    for (int attempt = 0; attempt < ATTEMPTS && !seen_stopped; ++attempt) {
        heard.clear();
        std::stop_source stop;
        auto waiting = std::async(std::launch::async, [&] { return ask(write_request("racing"), 60s, stop.get_token()); });
        uint64_t id = heard.wait_for_open(1).front();
        // Set only once the prompt is open, so the next empty notice is the one caused by the
        // answer below. The action refers to stop, which lives until the end of this attempt.
        heard.during_next_empty_notice([&] {
            stop.request_stop();
            // Gives the waiting side time to close its end before the
            // answer is handed over.
            std::this_thread::sleep_for(50ms);
        });
        auto answered = quoll::agent_prompt::answer(id, Answer::Once);
        auto received = waiting.get();
        // The answer won the race, so the request must really have received it; then the next
        // attempt begins.
        if (answered) {
            EXPECT_EQ(received, Answer::Once);
            continue;
        }
        EXPECT_EQ(answered.error().message(), "the agent stopped waiting for this request");
        EXPECT_EQ(received, std::nullopt);
        EXPECT_TRUE(list().empty());
        seen_stopped = true;
    }
    // Fails if no attempt reached the stopped case, since the checks on it would then never have
    // run.
    EXPECT_TRUE(seen_stopped);
}
