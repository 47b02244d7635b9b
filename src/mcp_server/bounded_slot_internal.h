#pragma once

// One of a bounded number of places, taken without waiting and given back
// when the holder goes away.

#include <atomic>
#include <cstddef>

namespace quoll::mcp_server {

class BoundedSlot {
public:
    BoundedSlot(std::atomic<size_t>& taken, size_t bound)
        : m_taken(taken)
    {
        size_t current = m_taken.load();
        while (current < bound && !m_taken.compare_exchange_weak(current, current + 1)) { }
        m_held = current < bound;
    }
    ~BoundedSlot()
    {
        if (m_held)
            m_taken.fetch_sub(1);
    }
    BoundedSlot(const BoundedSlot&) = delete;
    BoundedSlot& operator=(const BoundedSlot&) = delete;

    [[nodiscard]] bool held() const { return m_held; }

private:
    std::atomic<size_t>& m_taken;
    bool m_held = false;
};

}
