#pragma once

// Cancellation of the window's sends by the request id the user interface
// chose. The registry is process-wide; the command line and the MCP server
// never use it.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quoll::engine {

// A shared flag with waiters. Once fired it stays fired; copies share it;
// dropping a copy never fires it.
class CancelToken {
public:
    CancelToken();

    void fire() const;
    [[nodiscard]] bool is_fired() const;
    // Returns when the token fires, at once when it already has.
    void wait() const;
    // False when `timeout` passed first.
    [[nodiscard]] bool wait_for(std::chrono::milliseconds timeout) const;
    // Whether both are copies of one token.
    [[nodiscard]] bool same_as(const CancelToken& other) const { return m_state == other.m_state; }

private:
    struct State {
        mutable std::mutex mutex;
        mutable std::condition_variable fired_signal;
        bool fired = false;
    };
    std::shared_ptr<State> m_state;
};

// Enters a new token under `request_id` and returns it. An entry already
// there is replaced without being fired.
[[nodiscard]] CancelToken register_cancel(std::string_view request_id);
// Removes the entry under `request_id` without firing it; an unknown id is no error.
void unregister_cancel(std::string_view request_id);
// Removes the entry under `request_id` only while it still holds `token`: a
// finishing send takes out its own entry, never that of a newer send that
// registered the same id meanwhile.
void unregister_cancel(std::string_view request_id, const CancelToken& token);
// Whether an entry is held under `request_id`.
[[nodiscard]] bool is_registered(std::string_view request_id);
// Fires the token under `request_id`; the entry stays until unregistered.
// An unknown id changes nothing.
void cancel(std::string_view request_id);

}
