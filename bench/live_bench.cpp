// Live sessions: the SSE reader's text path (UTF-8 decoding, line ends,
// blocks to events on a queue) over typical events in 16 KiB chunks and
// over one 10 MB event in 1 KiB chunks; and WebSocket messages from a
// loopback `ws` peer through the reader, the event queue and the forwarding
// task to the front end's event sink, in order.

#include "../tests/commands/app_doubles.h"
#include "../tests/live/live_peers.h"
#include "commands/live_commands.h"
#include "live/sse_parser.h"
#include "util/utf8.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <fstream>
#include <mutex>

namespace {

using namespace quoll;

constexpr size_t STREAM_BYTES = 16 * 1024 * 1024;
constexpr size_t LARGE_EVENT_BYTES = 10 * 1000 * 1000;
constexpr std::string_view CLOSE_KIND = "\"kind\":\"close\"";

// Events as a typical API streams them: a type, an id and a line of JSON.
std::string typical_stream()
{
    std::string stream;
    for (int i = 0; stream.size() < STREAM_BYTES; ++i)
        stream += "event: update\r\nid: " + std::to_string(i)
            + "\r\ndata: {\"sequence\":" + std::to_string(i)
            + ",\"status\":\"running\",\"progress\":0.42,\"message\":\"caf\xC3\xA9 step completed\",\"items\":[1,2,3]}\r\n\r\n";
    return stream;
}

// What one stream's reader does with `stream` cut into `chunk` bytes; the
// queue is emptied after each chunk as the forwarding task would.
size_t read_stream(std::string_view stream, size_t chunk)
{
    auto [sender, receiver] = event_queue::make<sse::SseEvent>();
    utf8::StreamDecoder decoder;
    sse::ReceiveBuffer buffer;
    std::string text;
    std::vector<sse::SseEvent> batch;
    size_t events = 0;
    for (size_t at = 0; at < stream.size(); at += chunk) {
        text.clear();
        decoder.decode(stream.substr(at, chunk), text);
        buffer.append(text);
        sse::drain_events(buffer, sender, "bench");
        if (receiver.take_all(batch) == event_queue::Poll::Ready)
            events += batch.size();
    }
    return events;
}

void BM_SseTypicalEvents16KiBChunks(benchmark::State& state)
{
    std::string stream = typical_stream();
    for (auto _ : state)
        benchmark::DoNotOptimize(read_stream(stream, 16 * 1024));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_SseTypicalEvents16KiBChunks)->Unit(benchmark::kMillisecond);

void BM_SseOne10MBEvent1KiBChunks(benchmark::State& state)
{
    std::string stream = "data: " + std::string(LARGE_EVENT_BYTES, 'x') + "\n\n";
    for (auto _ : state)
        if (read_stream(stream, 1024) != 1)
            state.SkipWithError("the event did not come out whole");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_SseOne10MBEvent1KiBChunks)->Unit(benchmark::kMillisecond);

// The front end as the forwarding task reaches it: counts "ws:event"
// messages and checks that each carries the next index.
class CountingSink final : public commands::EventSink {
public:
    std::expected<void, std::string> emit(std::string_view, std::string payload) override
    {
        static constexpr std::string_view DATA = "\"data\":\"";
        size_t at = payload.find(DATA);
        if (at == std::string::npos) {
            if (payload.find(CLOSE_KIND) != std::string::npos) {
                std::lock_guard lock(m_mutex);
                m_closed = true;
                m_changed.notify_all();
            }
            return {};
        }
        if (payload.find("\"data\":\"ready\"") != std::string::npos) {
            std::lock_guard lock(m_mutex);
            m_ready = true;
            m_changed.notify_all();
            return {};
        }
        at += DATA.size();
        size_t index = 0;
        std::from_chars(payload.data() + at, payload.data() + payload.size(), index);
        std::lock_guard lock(m_mutex);
        if (index != m_received)
            m_in_order = false;
        // Only the awaited count wakes the waiter, so the sink costs the
        // forwarding task no more than a window's would.
        if (++m_received == m_awaited)
            m_changed.notify_all();
        return {};
    }

    // Waits for `count` messages; whether they came in order.
    bool await(size_t count)
    {
        std::unique_lock lock(m_mutex);
        m_awaited = count;
        m_changed.wait(lock, [&] { return m_received >= count; });
        return m_in_order;
    }

    // Waits for the peer's "ready".
    bool await_ready()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_ready; });
        return true;
    }

    // Waits for the connection's "close".
    void await_close()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_closed; });
    }

    void reset()
    {
        std::lock_guard lock(m_mutex);
        m_received = 0;
        m_ready = false;
        m_closed = false;
        m_in_order = true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_received = 0;
    size_t m_awaited = 0;
    bool m_ready = false;
    bool m_closed = false;
    bool m_in_order = true;
};

void BM_WebSocketMessagesForwarded(benchmark::State& state)
{
    constexpr size_t MESSAGES = 100'000;
    constexpr size_t MESSAGE_BYTES = 100;
    static test::WsServer server;
    // Static: the forwarding task may still emit a session's "close" after
    // the benchmark returns.
    static CountingSink sink;
    static test::RecordingOpener opener;
    static test::CancellingDialogs dialogs;
    static commands::AppHandle app { sink, opener, dialogs };
    for (auto _ : state) {
        sink.reset();
        if (!commands::ws_connect(app, "bench", server.url("ws"), {}, {}))
            return state.SkipWithError("could not connect");
        // The peer frames the messages first, so what is timed is the
        // client's side: reading, queueing, forwarding.
        (void)commands::ws_send("bench", "prepare " + std::to_string(MESSAGES) + " " + std::to_string(MESSAGE_BYTES));
        (void)sink.await_ready();
        auto started = std::chrono::steady_clock::now();
        (void)commands::ws_send("bench", "fire");
        bool in_order = sink.await(MESSAGES);
        auto elapsed = std::chrono::steady_clock::now() - started;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        commands::ws_close("bench");
        // The connection is gone before the next one, or the process's exit,
        // tears down what it uses.
        sink.await_close();
        if (!in_order)
            return state.SkipWithError("messages came out of order");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * MESSAGES));
}
BENCHMARK(BM_WebSocketMessagesForwarded)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The front end as it receives one large message: wakes the waiter when the
// message's event has come.
class LargeMessageSink final : public commands::EventSink {
public:
    std::expected<void, std::string> emit(std::string_view, std::string payload) override
    {
        std::lock_guard lock(m_mutex);
        if (payload.size() >= m_awaited_bytes)
            m_arrived = true;
        else if (payload.find("\"data\":\"ready\"") != std::string::npos)
            m_ready = true;
        else if (payload.find(CLOSE_KIND) != std::string::npos)
            m_closed = true;
        m_changed.notify_all();
        return {};
    }

    void expect(size_t bytes)
    {
        std::lock_guard lock(m_mutex);
        m_awaited_bytes = bytes;
        m_ready = false;
        m_arrived = false;
        m_closed = false;
    }

    void await_ready()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_ready; });
    }

    void await_arrival()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_arrived; });
    }

    void await_close()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_closed; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_awaited_bytes = 0;
    bool m_ready = false;
    bool m_arrived = false;
    bool m_closed = false;
};

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(std::string_view field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field) && line[field.size()] == ':')
            return std::stol(line.substr(field.size() + 1));
    return 0;
}

// One message of `state.range(0)` bytes (binary when `state.range(1)`),
// framed by the peer beforehand, from the first byte on the wire to its
// event at the front end's sink; "peak_MB" is how far the resident size
// rose above where it was when the message was sent.
void BM_WebSocketLargeMessage(benchmark::State& state)
{
    auto bytes = static_cast<size_t>(state.range(0));
    bool binary = state.range(1) != 0;
    static test::WsServer server;
    static LargeMessageSink sink;
    static test::RecordingOpener opener;
    static test::CancellingDialogs dialogs;
    static commands::AppHandle app { sink, opener, dialogs };
    double peak_mb = 0;
    for (auto _ : state) {
        sink.expect(bytes);
        if (!commands::ws_connect(app, "large", server.url("ws"), {}, {}))
            return state.SkipWithError("could not connect");
        (void)commands::ws_send("large", "prepare-large " + std::to_string(bytes) + (binary ? " binary" : " text"));
        sink.await_ready();
        // Linux: writing 5 resets the peak resident size to the current one.
        std::ofstream("/proc/self/clear_refs") << "5";
        long before = status_kib("VmRSS");
        auto started = std::chrono::steady_clock::now();
        (void)commands::ws_send("large", "fire");
        sink.await_arrival();
        auto elapsed = std::chrono::steady_clock::now() - started;
        peak_mb = std::max(peak_mb, static_cast<double>(status_kib("VmHWM") - before) / 1024.0);
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        commands::ws_close("large");
        sink.await_close();
    }
    state.counters["peak_MB"] = peak_mb;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WebSocketLargeMessage)
    ->Args({ 10'000'000, 0 })
    ->Args({ 15'000'000, 1 })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}

