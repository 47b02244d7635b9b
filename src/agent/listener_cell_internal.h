#pragma once

// The one listener of a process-wide agent table (open prompts, pending
// approvals): set once, by the window's set-up step, and called with the
// whole current list after every change.

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace quoll::agent {

template <class Item>
class ListenerCell {
public:
    using Listener = std::function<void(const std::vector<Item>&)>;

    // The first installation wins; later ones are dropped.
    void set(Listener listener)
    {
        std::lock_guard lock(m_mutex);
        if (!m_listener)
            m_listener = std::make_shared<const Listener>(std::move(listener));
    }

    // Called with the table's lock held, so that the listener sees changes
    // in order. A listener that throws loses that one notice; the table stays
    // as it is.
    void notify(const std::function<std::vector<Item>()>& current) const
    {
        std::shared_ptr<const Listener> listener;
        {
            std::lock_guard lock(m_mutex);
            listener = m_listener;
        }
        if (!listener)
            return;
        try {
            (*listener)(current());
        } catch (...) {
        }
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const Listener> m_listener;
};

}
