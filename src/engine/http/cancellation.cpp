/*
 * Lets one thread tell others to give up on a request. Copies of a token share one mutex, flag and
 * condition variable, and a process-wide map finds a token by request id. A send registers its id,
 * watches the token it gets back and unregisters when done; cancel fires whatever token the id
 * holds at that moment.
 */
#include "engine/http/cancellation.h"

#include <map>

namespace quoll::engine {

CancelToken::CancelToken()
    : m_state(std::make_shared<State>())
{
}

void CancelToken::fire() const
{
    {
        std::lock_guard lock(m_state->mutex);
        // Set under the mutex so that a waiter cannot test the flag, miss the change and then
        // sleep through the notification.
        m_state->fired = true;
    }
    m_state->fired_signal.notify_all();
}

bool CancelToken::is_fired() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->fired;
}

void CancelToken::wait() const
{
    std::unique_lock lock(m_state->mutex);
    m_state->fired_signal.wait(lock, [&] { return m_state->fired; });
}

bool CancelToken::wait_for(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_state->mutex);
    // Yields the flag itself, so a token already fired gives true even with a zero timeout.
    return m_state->fired_signal.wait_for(lock, timeout, [&] { return m_state->fired; });
}

namespace {

// The process-wide registry; its lock is held for one insert, removal or
// lookup-and-fire, never while anything is awaited.
class CancelRegistry {
public:
    CancelToken enter(std::string_view id)
    {
        CancelToken token;
        std::lock_guard lock(m_mutex);
        // A replaced token still works for those who hold it, but cancel can no longer reach it by
        // id.
        m_tokens.insert_or_assign(std::string(id), token);
        return token;
    }

    void remove(std::string_view id)
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_tokens.find(id); it != m_tokens.end())
            m_tokens.erase(it);
    }

    void remove_own(std::string_view id, const CancelToken& token)
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_tokens.find(id); it != m_tokens.end() && it->second.same_as(token))
            m_tokens.erase(it);
    }

    bool holds(std::string_view id)
    {
        std::lock_guard lock(m_mutex);
        return m_tokens.find(id) != m_tokens.end();
    }

    void fire(std::string_view id)
    {
        std::lock_guard lock(m_mutex);
        // Takes the token's mutex while holding the registry's; code that nests the two must keep
        // this order.
        if (auto it = m_tokens.find(id); it != m_tokens.end())
            it->second.fire();
    }

private:
    std::mutex m_mutex;
    std::map<std::string, CancelToken, std::less<>> m_tokens;
};

}

static CancelRegistry& registry()
{
    static CancelRegistry instance;
    return instance;
}

CancelToken register_cancel(std::string_view request_id)
{
    return registry().enter(request_id);
}

void unregister_cancel(std::string_view request_id)
{
    registry().remove(request_id);
}

void unregister_cancel(std::string_view request_id, const CancelToken& token)
{
    registry().remove_own(request_id, token);
}

bool is_registered(std::string_view request_id)
{
    return registry().holds(request_id);
}

void cancel(std::string_view request_id)
{
    registry().fire(request_id);
}

}
