#include "agent/agent_prompt.h"

#include "codec/codec.h"
#include "agent/agent_prompt_internal.h"
#include "agent/state_file_internal.h"
#include "util/clock.h"
#include "util/listener_slot.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace quoll::agent_prompt {

std::string PromptError::message() const
{
    switch (code) {
    case Code::NotWaiting:
        return "this request is no longer waiting (it timed out or the agent disconnected)";
    case Code::StoppedWaiting:
        return "the agent stopped waiting for this request";
    }
    std::unreachable();
}

namespace {

// The one-shot channel between the window's answer and the waiting request.
// Once the waiting side has closed it, an answer can no longer arrive.
struct Reply {
    std::mutex mutex;
    std::condition_variable_any arrived;
    std::optional<Answer> answer;
    bool closed = false;
};

struct Waiting {
    Prompt prompt;
    std::shared_ptr<Reply> reply;
};

struct Table {
    std::mutex mutex;
    std::map<uint64_t, Waiting> waiting; // by id: oldest first
    util::ListenerSlot<const std::vector<Prompt>&> listener;
    std::atomic<uint64_t> next_id { 1 };
};

}

static Table& table()
{
    static Table instance;
    return instance;
}

static std::vector<Prompt> copies(const std::map<uint64_t, Waiting>& waiting)
{
    std::vector<Prompt> prompts;
    prompts.reserve(waiting.size());
    for (const auto& [id, entry] : waiting)
        prompts.push_back(entry.prompt);
    return prompts;
}

// With the table's lock held.
static void notify(const Table& t)
{
    t.listener.notify_with([&] { return std::make_tuple(copies(t.waiting)); });
}

util::Subscription set_listener(std::function<void(const std::vector<Prompt>&)> listener)
{
    return table().listener.subscribe(std::move(listener));
}

std::vector<Prompt> list()
{
    Table& t = table();
    std::lock_guard lock(t.mutex);
    return copies(t.waiting);
}

std::expected<void, PromptError> answer(uint64_t id, Answer answer)
{
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto found = t.waiting.find(id);
    if (found == t.waiting.end())
        return std::unexpected(PromptError { PromptError::Code::NotWaiting });
    std::shared_ptr<Reply> reply = std::move(found->second.reply);
    t.waiting.erase(found);
    notify(t);
    {
        std::lock_guard reply_lock(reply->mutex);
        if (reply->closed)
            return std::unexpected(PromptError { PromptError::Code::StoppedWaiting });
        reply->answer = answer;
    }
    reply->arrived.notify_all();
    return {};
}

namespace {

// Held by the waiting side for as long as it waits: however the wait ends,
// the reply is closed and the prompt leaves the table.
class Withdraw {
public:
    Withdraw(uint64_t id, std::shared_ptr<Reply> reply)
        : m_id(id)
        , m_reply(std::move(reply))
    {
    }
    Withdraw(const Withdraw&) = delete;
    Withdraw& operator=(const Withdraw&) = delete;
    ~Withdraw()
    {
        {
            std::lock_guard lock(m_reply->mutex);
            m_reply->closed = true;
        }
        Table& t = table();
        std::lock_guard lock(t.mutex);
        // An answer removed it already: no second notice.
        if (t.waiting.erase(m_id) > 0)
            notify(t);
    }

private:
    uint64_t m_id;
    std::shared_ptr<Reply> m_reply;
};

}

std::optional<Answer> ask_at(Prompt prompt, std::chrono::milliseconds limit, std::stop_token stop,
    const std::function<uint64_t()>& now_ms)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    Table& t = table();
    prompt.id = t.next_id.fetch_add(1);
    prompt.expires_at_ms = now_ms() + static_cast<uint64_t>(limit.count());
    auto reply = std::make_shared<Reply>();
    uint64_t id = prompt.id;
    {
        std::lock_guard lock(t.mutex);
        t.waiting.emplace(id, Waiting { std::move(prompt), reply });
        notify(t);
    }
    Withdraw withdraw(id, reply);
    std::unique_lock lock(reply->mutex);
    reply->arrived.wait_until(lock, stop, deadline, [&] { return reply->answer.has_value(); });
    // Closing under the same lock as the answer is given: an answer that came
    // in just as the time ran out is taken, since its sender was told it
    // arrived; after this no answer can come in.
    reply->closed = true;
    return reply->answer;
}

std::optional<Answer> ask(Prompt prompt, std::chrono::milliseconds limit, std::stop_token stop)
{
    return ask_at(std::move(prompt), limit, std::move(stop), [] { return util::system_clock().unix_ms(); });
}

}

QUOLL_CODEC_DEFINE(quoll::agent_prompt::Prompt);
