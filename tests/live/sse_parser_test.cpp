#include "live/sse_parser.h"

#include "codec/codec.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sse = quoll::sse;
namespace event_queue = quoll::event_queue;
using quoll::live::EventKind;
using sse::SseEvent;

namespace {

// A "message" of the stream "s" as the parser builds it.
SseEvent message(std::string data, std::optional<std::string> event = std::nullopt,
    std::optional<std::string> last_event_id = std::nullopt)
{
    return { .id = "s", .kind = EventKind::Message, .event = std::move(event), .data = std::move(data),
        .last_event_id = std::move(last_event_id) };
}

// Feeds `chunks` one by one, draining after each, and returns what was queued.
std::vector<SseEvent> parse(const std::vector<std::string>& chunks)
{
    auto [sender, receiver] = event_queue::make<SseEvent>();
    sse::ReceiveBuffer buffer;
    for (const auto& chunk : chunks) {
        buffer.append(chunk);
        sse::drain_events(buffer, sender, "s");
    }
    sender.release();
    std::vector<SseEvent> events;
    std::vector<SseEvent> batch;
    while (receiver.take_all(batch) == event_queue::Poll::Ready)
        events.insert(events.end(), batch.begin(), batch.end());
    return events;
}

std::string with_line_ends(const std::string& text, const std::string& line_end)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? line_end : std::string(1, c);
    return out;
}

// The ways a stream may be cut into chunks: whole, byte by byte, and in two
// at every offset (which splits every CR LF pair once).
std::vector<std::vector<std::string>> chunkings(const std::string& stream)
{
    std::vector<std::vector<std::string>> ways { { stream }, {} };
    for (char c : stream)
        ways.back().push_back(std::string(1, c));
    for (size_t cut = 1; cut < stream.size(); ++cut)
        ways.push_back({ stream.substr(0, cut), stream.substr(cut) });
    return ways;
}

}

TEST(SseParser, BlocksGiveTheSameEventsWhateverTheLineEndsAndChunks)
{
    struct Case {
        const char* name;
        std::string stream; // with LF line ends
        std::vector<SseEvent> events;
    };
    const Case cases[] = {
        { "data lines joined with LF", "data: a\ndata: b\n\n", { message("a\nb") } },
        { "one space after the colon is syntax", "data:x\n\ndata: x\n\ndata:  x\n\n",
            { message("x"), message("x"), message(" x") } },
        { "a field without a colon has the empty value", "data\n\n", { message("") } },
        { "an event type alone dispatches", "event: ping\n\n", { message("", "ping") } },
        { "the last event type and id of a block win", "event: one\nid: 1\nevent: two\nid: 2\ndata: x\n\n",
            { message("x", "two", "2") } },
        { "an empty event type is still one", "event:\ndata: x\n\n", { message("x", "") } },
        { "an id alone is dropped and not remembered", "id: 7\n\ndata: after\n\n", { message("after") } },
        { "comments, retry and unknown or capitalised names", ": note\n\nretry: 10\n\nDATA: x\n\nfoo: y\n\n", {} },
        { "three line ends: the third starts the next block", "data: a\n\n\ndata: b\n\n",
            { message("a"), message("b") } },
        { "an incomplete block at the end is never emitted", "data: whole\n\ndata: half", { message("whole") } },
        { "text is passed through untouched", "data: caf\xC3\xA9 \xF0\x9F\x98\x80 \t\n\n",
            { message("caf\xC3\xA9 \xF0\x9F\x98\x80 \t") } },
    };
    for (const auto& c : cases) {
        for (const char* line_end : { "\n", "\r\n", "\r" }) {
            std::string stream = with_line_ends(c.stream, line_end);
            for (const auto& chunks : chunkings(stream)) {
                SCOPED_TRACE(std::string(c.name) + ", line end " + (line_end[0] == '\n' ? "LF" : line_end[1] ? "CRLF" : "CR")
                    + ", " + std::to_string(chunks.size()) + " chunks starting with a "
                    + std::to_string(chunks.front().size()) + "-byte one");
                EXPECT_EQ(parse(chunks), c.events);
            }
        }
    }
}

TEST(SseParser, CrLfPairSplitAcrossChunksIsOneLineEnd)
{
    // Were the LF after the split read as a line of its own, "data: b" would
    // start a block after a blank line and "a" would go out alone.
    EXPECT_EQ(parse({ "data: a\r", "\ndata: b\r\n\r\n" }), (std::vector { message("a\nb") }));
    // A CR at the end of one chunk does not swallow a later LF that is not next to it.
    EXPECT_EQ(parse({ "data: a\r", "data: b\r", "\r" }), (std::vector { message("a\nb") }));
}

TEST(SseParser, UnfinishedBlockWaitsInTheBufferUntilItsBlankLine)
{
    auto [sender, receiver] = event_queue::make<SseEvent>();
    sse::ReceiveBuffer buffer;
    buffer.append("data: one\r\n\r\ndata: tw");
    sse::drain_events(buffer, sender, "s");
    EXPECT_EQ(buffer.pending(), "data: tw");
    buffer.append("o\r\n");
    sse::drain_events(buffer, sender, "s");
    EXPECT_EQ(buffer.pending(), "data: two\n");
    buffer.append("\r\n");
    sse::drain_events(buffer, sender, "s");
    EXPECT_EQ(buffer.pending(), "");

    std::vector<SseEvent> batch;
    ASSERT_EQ(receiver.take_all(batch), event_queue::Poll::Ready);
    EXPECT_EQ(batch, (std::vector { message("one"), message("two") }));
}

TEST(SseEventRecord, CompactJsonLeavesOutWhatIsAbsent)
{
    using quoll::codec::to_json_compact;
    EXPECT_EQ(to_json_compact(sse::msg("s", EventKind::Close)), R"({"id":"s","kind":"close"})");
    EXPECT_EQ(to_json_compact(message("")), R"({"id":"s","kind":"message","data":""})");
    EXPECT_EQ(to_json_compact(message("d", "e", "7")),
        R"({"id":"s","kind":"message","event":"e","data":"d","lastEventId":"7"})");
}

TEST(SseParser, BlocksCarryTheReconnectionFieldsAsWritten)
{
    sse::ReceiveBuffer buffer;
    buffer.append(": keep-alive\n\nid: 7\nretry: 250\ndata: \n\nretry: soon\nid: 8\nid: 9\ndata: a\ndata: b\n\nid: 10");
    std::vector<sse::Block> blocks;
    sse::drain_blocks(buffer, [&](sse::Block block) { blocks.push_back(std::move(block)); });
    ASSERT_EQ(blocks.size(), 3u);
    // A comment alone is a block with no field.
    EXPECT_FALSE(blocks[0].data || blocks[0].event || blocks[0].last_event_id || blocks[0].retry);
    EXPECT_EQ(blocks[1].last_event_id, "7");
    EXPECT_EQ(blocks[1].retry, "250");
    EXPECT_EQ(blocks[1].data, "");
    // Checking "retry" is the reader's; the last id of a block counts.
    EXPECT_EQ(blocks[2].retry, "soon");
    EXPECT_EQ(blocks[2].last_event_id, "9");
    EXPECT_EQ(blocks[2].data, "a\nb");
    EXPECT_EQ(buffer.pending(), "id: 10");
}
