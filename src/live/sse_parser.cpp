#include "live/sse_parser.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace quoll::sse {

void ReceiveBuffer::append(std::string_view text)
{
    if (text.empty())
        return;
    std::string_view rest = text;
    // The LF that completes a CR LF pair whose CR ended the previous chunk.
    if (m_ended_with_cr && rest.front() == '\n')
        rest.remove_prefix(1);
    m_ended_with_cr = text.back() == '\r';
    for (;;) {
        size_t cr = rest.find('\r');
        if (cr == std::string_view::npos) {
            m_text.append(rest);
            return;
        }
        m_text.append(rest.substr(0, cr));
        m_text += '\n';
        rest.remove_prefix(cr + 1);
        if (!rest.empty() && rest.front() == '\n')
            rest.remove_prefix(1);
    }
}

// The offset of the first of two consecutive LFs at or after `from`.
static size_t find_blank_line(std::string_view text, size_t from)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    for (const char* at = begin + from; at < end;) {
        const void* found = std::memchr(at, '\n', static_cast<size_t>(end - at));
        if (!found)
            return std::string_view::npos;
        const char* lf = static_cast<const char*>(found);
        if (lf + 1 < end && lf[1] == '\n')
            return static_cast<size_t>(lf - begin);
        at = lf + 1;
    }
    return std::string_view::npos;
}

// One line of the stream format: "name: value", "name:value", "name", or a
// comment beginning with ":".
static void take_line(Block& block, std::string_view line)
{
    if (line.empty() || line.front() == ':')
        return;
    size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    std::string_view value;
    if (colon != std::string_view::npos) {
        value = line.substr(colon + 1);
        // Only the first space belongs to the syntax.
        if (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
    }
    if (name == "data") {
        if (block.data)
            *block.data += '\n';
        else
            block.data.emplace();
        block.data->append(value);
    } else if (name == "event") {
        block.event = std::string(value);
    } else if (name == "id") {
        block.last_event_id = std::string(value);
    } else if (name == "retry") {
        block.retry = std::string(value);
    }
}

static Block read_block(std::string_view text)
{
    Block block;
    while (!text.empty()) {
        size_t lf = text.find('\n');
        take_line(block, text.substr(0, lf));
        if (lf == std::string_view::npos)
            break;
        text.remove_prefix(lf + 1);
    }
    return block;
}

void drain_blocks(ReceiveBuffer& buffer, const std::function<void(Block)>& take)
{
    std::string_view text = buffer.m_text;
    size_t start = 0;
    for (;;) {
        size_t blank = find_blank_line(text, std::max(buffer.m_searched, start));
        if (blank == std::string_view::npos)
            break;
        take(read_block(text.substr(start, blank - start)));
        start = blank + 2;
    }
    // A blank line may yet begin with the last LF received; nothing before
    // it needs searching again.
    size_t searched = std::max(start, text.empty() ? 0 : text.size() - 1);
    // Consumed blocks leave at once, in one move of the incomplete rest.
    buffer.m_text.erase(0, start);
    buffer.m_searched = searched - start;
}

// A block with data or an event type is a "message"; a block of an id
// alone, or of nothing the format knows, gives none.
void drain_events(ReceiveBuffer& buffer, const EventSender& events, std::string_view id)
{
    drain_blocks(buffer, [&](Block block) {
        if (!block.data && !block.event)
            return;
        SseEvent message = msg(id, live::EventKind::Message);
        message.event = std::move(block.event);
        message.data = block.data ? std::move(*block.data) : std::string();
        message.last_event_id = std::move(block.last_event_id);
        emit(events, std::move(message));
    });
}

}
