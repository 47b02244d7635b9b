// The event-stream parser, fed the same text three ways: whole, one byte at
// a time (every CR LF pair split), and in chunks whose lengths the first
// byte picks. A stream's blocks must not depend on how its bytes arrived,
// and what is left pending must be the same text.
#include "live/sse_parser.h"
#include "fail.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz = quoll::fuzz;
namespace sse = quoll::sse;

struct Fed {
    std::vector<sse::Block> blocks;
    std::string pending;
};

static bool same_block(const sse::Block& a, const sse::Block& b)
{
    return a.data == b.data && a.event == b.event && a.last_event_id == b.last_event_id && a.retry == b.retry;
}

// Drains after every chunk, as the stream's reader does, and checks what the
// buffer promises between two chunks.
template <class NextLength>
static Fed feed(std::string_view text, NextLength next_length)
{
    Fed fed;
    sse::ReceiveBuffer buffer;
    while (!text.empty()) {
        size_t length = std::min(text.size(), next_length());
        buffer.append(text.substr(0, length));
        text.remove_prefix(length);
        sse::drain_blocks(buffer, [&](sse::Block block) { fed.blocks.push_back(std::move(block)); });
        if (buffer.pending().find('\r') != std::string_view::npos)
            fuzz::fail("a CR stayed in the buffer", buffer.pending());
        if (buffer.pending().find("\n\n") != std::string_view::npos)
            fuzz::fail("a complete block stayed in the buffer", buffer.pending());
    }
    fed.pending = std::string(buffer.pending());
    return fed;
}

static void expect_same(const Fed& whole, const Fed& other, const char* how, std::string_view text)
{
    if (whole.pending != other.pending)
        fuzz::fail(how, text);
    if (whole.blocks.size() != other.blocks.size())
        fuzz::fail(how, text);
    for (size_t i = 0; i < whole.blocks.size(); ++i)
        if (!same_block(whole.blocks[i], other.blocks[i]))
            fuzz::fail(how, text);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    uint8_t pick = data[0];
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    Fed whole = feed(text, [&] { return text.size(); });
    expect_same(whole, feed(text, [] { return size_t { 1 }; }), "byte-by-byte feeding changes the blocks", text);
    // Lengths from 1 to 16 in a pattern the first byte sets, so that chunk
    // ends fall on every kind of byte somewhere in the corpus.
    uint32_t state = pick;
    auto chunked = feed(text, [&] {
        state = state * 1103515245u + 12345u;
        return size_t { 1 + (state >> 16) % 16 };
    });
    expect_same(whole, chunked, "chunked feeding changes the blocks", text);
    return 0;
}
