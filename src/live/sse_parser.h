#pragma once

// The text/event-stream parser of an open stream: the decoded text of each
// chunk is appended with its line ends made LF, and `drain_events` cuts
// every complete block (ended by a blank line) out of the buffer and queues
// one "message" per block that has data or an event type. What is not yet a
// complete block waits for the next chunk. The event id is not carried from
// one block to the next and "retry" is ignored: a stream is never reopened.
// A reader that does reopen its streams takes the blocks' fields as they are
// (`drain_blocks`).

#include "live/sse_event.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quoll::sse {

// The most text an event still incomplete may hold. A stream that sends
// more without a blank line fails instead of filling memory; no real event
// comes near it (the largest legitimate ones, whole documents, are a few MiB).
constexpr size_t MAX_INCOMPLETE_EVENT_BYTES = 64 * 1024 * 1024;

// The fields one complete block gathered; a field named twice keeps its
// last value, data lines excepted, which are joined with LF.
struct Block {
    std::optional<std::string> data;
    std::optional<std::string> event;
    std::optional<std::string> last_event_id;
    std::optional<std::string> retry; // as written: checking it is the reader's
};

class ReceiveBuffer {
public:
    // Appends a chunk's text. CR LF, CR and LF all end a line, also when a
    // CR LF pair is split between two chunks. An empty text changes nothing.
    void append(std::string_view text);

    // The text received and not yet taken as a block.
    [[nodiscard]] std::string_view pending() const { return m_text; }

private:
    friend void drain_blocks(ReceiveBuffer& buffer, const std::function<void(Block)>& take);

    std::string m_text;           // never holds a CR
    size_t m_searched = 0;        // no blank line begins before this offset
    bool m_ended_with_cr = false; // the last chunk's text ended with a CR
};

// Hands the fields of each complete block to `take`, in order, comment-only
// and empty blocks included, and drops the blocks from the buffer.
void drain_blocks(ReceiveBuffer& buffer, const std::function<void(Block)>& take);

// Queues a "message" for each complete block, in order, with `id` as the
// stream's id, and drops the blocks from the buffer.
void drain_events(ReceiveBuffer& buffer, const EventSender& events, std::string_view id);

}
