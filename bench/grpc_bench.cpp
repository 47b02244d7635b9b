// gRPC calls: a unary call from `grpc_invoke` to its "end" event at the
// front end, beside the same call made by a client generated from the
// .proto files (each on a fresh channel, as every `grpc_invoke` builds its
// own), both against the loopback grpc-js peer; and the rate at which a
// server stream's small messages become "message" events at the front end,
// from the grpc-js peer and from a grpc++ server in this process (the
// single-threaded grpc-js peer writes more slowly than the client reads).

#include "../tests/commands/app_doubles.h"
#include "../tests/live/grpc/grpc_peer.h"
#include "commands/grpc_commands.h"
#include "live/grpc/proto_loader.h"

#include "routeguide/route_guide.grpc.pb.h"

#include <benchmark/benchmark.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using namespace quoll;

// The front end as the forwarding task reaches it: counts "message" events
// and wakes the waiter on the call's last event.
class CallSink final : public commands::EventSink {
public:
    std::expected<void, std::string> emit(std::string_view, std::string payload) override
    {
        bool last = payload.find("\"kind\":\"end\"") != std::string::npos
            || payload.find("\"kind\":\"error\"") != std::string::npos;
        std::lock_guard lock(m_mutex);
        if (!last) {
            ++m_messages;
            return {};
        }
        m_failed = payload.find("\"kind\":\"error\"") != std::string::npos;
        m_ended = true;
        m_changed.notify_all();
        return {};
    }

    // Waits for the call's last event; false when it was an error.
    bool await_end()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_ended; });
        m_ended = false;
        return !m_failed;
    }

    size_t take_messages()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_messages, 0);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_messages = 0;
    bool m_ended = false;
    bool m_failed = false;
};

// The route guide's ListFeatures on grpc++: (hi.latitude - lo.latitude)
// features named "f0", "f1", …, as the grpc-js peer sends them.
class FastRouteGuide final : public routeguide::RouteGuide::Service {
public:
    FastRouteGuide()
    {
        ::grpc::ServerBuilder builder;
        builder.AddListeningPort("127.0.0.1:0", ::grpc::InsecureServerCredentials(), &m_port);
        builder.RegisterService(this);
        m_server = builder.BuildAndStart();
    }
    ~FastRouteGuide() override { m_server->Shutdown(); }

    std::string target() const { return "127.0.0.1:" + std::to_string(m_port); }

    ::grpc::Status ListFeatures(::grpc::ServerContext*, const routeguide::Rectangle* rectangle,
        ::grpc::ServerWriter<routeguide::Feature>* writer) override
    {
        int count = rectangle->hi().latitude() - rectangle->lo().latitude();
        routeguide::Feature feature;
        for (int sent = 0; sent < count; ++sent) {
            feature.set_name("f" + std::to_string(sent));
            if (!writer->Write(feature))
                break;
        }
        return ::grpc::Status::OK;
    }

private:
    int m_port = 0;
    std::unique_ptr<::grpc::Server> m_server;
};

struct Bench {
    test::GrpcServer server { test::GrpcServer::Reflection::None };
    FastRouteGuide fast_server;
    std::string schema_id = quoll::live_grpc::load_protos({ "routeguide/route_guide.proto" }, { test::GRPC_PROTOS })
                                .value()
                                .schema_id;
    // Static: a forwarding task may still emit after a benchmark returns.
    CallSink sink;
    test::RecordingOpener opener;
    test::CancellingDialogs dialogs;
    commands::AppHandle app { sink, opener, dialogs };
};

Bench& bench()
{
    static Bench made;
    return made;
}

double percentile(std::vector<double> samples, double fraction)
{
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[static_cast<size_t>(fraction * static_cast<double>(samples.size() - 1))];
}

void report_latency(benchmark::State& state, const std::vector<double>& samples)
{
    state.counters["p50_us"] = percentile(samples, 0.5) * 1e6;
    state.counters["p90_us"] = percentile(samples, 0.9) * 1e6;
}

void BM_UnaryGeneratedStubFreshChannel(benchmark::State& state)
{
    auto& b = bench();
    std::vector<double> samples;
    for (auto _ : state) {
        auto started = std::chrono::steady_clock::now();
        ::grpc::ChannelArguments arguments;
        arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
        auto channel = ::grpc::CreateCustomChannel(b.server.target(), ::grpc::InsecureChannelCredentials(), arguments);
        auto stub = routeguide::RouteGuide::NewStub(channel);
        routeguide::Point point;
        point.set_latitude(1);
        point.set_longitude(2);
        routeguide::Feature feature;
        ::grpc::ClientContext context;
        if (!stub->GetFeature(&context, point, &feature).ok())
            return state.SkipWithError("the call failed");
        auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        samples.push_back(elapsed);
        state.SetIterationTime(elapsed);
    }
    report_latency(state, samples);
}
BENCHMARK(BM_UnaryGeneratedStubFreshChannel)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

void BM_UnaryInvokeToEnd(benchmark::State& state)
{
    auto& b = bench();
    std::vector<double> samples;
    for (auto _ : state) {
        auto started = std::chrono::steady_clock::now();
        if (!commands::grpc_invoke(b.app, "bench", b.schema_id, b.server.target(), {}, "routeguide.RouteGuide",
                "GetFeature", {}, { R"({"latitude": 1, "longitude": 2})" }))
            return state.SkipWithError("the call did not start");
        if (!b.sink.await_end())
            return state.SkipWithError("the call failed");
        auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        samples.push_back(elapsed);
        state.SetIterationTime(elapsed);
    }
    (void)b.sink.take_messages();
    report_latency(state, samples);
}
BENCHMARK(BM_UnaryInvokeToEnd)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

// The stream's peer: 0 the grpc-js peer, 1 the grpc++ server.
std::string stream_target(const benchmark::State& state)
{
    return state.range(0) == 0 ? bench().server.target() : bench().fast_server.target();
}

void BM_ServerStreamSmallMessagesToEvents(benchmark::State& state)
{
    constexpr int MESSAGES = 200'000;
    auto& b = bench();
    size_t received = 0;
    for (auto _ : state) {
        (void)b.sink.take_messages();
        auto started = std::chrono::steady_clock::now();
        if (!commands::grpc_invoke(b.app, "bench", b.schema_id, stream_target(state), {}, "routeguide.RouteGuide",
                "ListFeatures", {}, { R"({"hi": {"latitude": )" + std::to_string(MESSAGES) + "}}" }))
            return state.SkipWithError("the call did not start");
        if (!b.sink.await_end())
            return state.SkipWithError("the call failed");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        received += b.sink.take_messages();
    }
    state.SetItemsProcessed(static_cast<int64_t>(received));
}
BENCHMARK(BM_ServerStreamSmallMessagesToEvents)->ArgName("grpcpp")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The same stream read by the generated client without doing anything with
// the messages: what the peer and the transport allow at most.
void BM_ServerStreamSmallMessagesGeneratedStub(benchmark::State& state)
{
    constexpr int MESSAGES = 200'000;
    auto& b = bench();
    size_t received = 0;
    for (auto _ : state) {
        auto started = std::chrono::steady_clock::now();
        auto stub = routeguide::RouteGuide::NewStub(
            ::grpc::CreateChannel(stream_target(state), ::grpc::InsecureChannelCredentials()));
        routeguide::Rectangle rectangle;
        rectangle.mutable_hi()->set_latitude(MESSAGES);
        ::grpc::ClientContext context;
        auto reader = stub->ListFeatures(&context, rectangle);
        routeguide::Feature feature;
        while (reader->Read(&feature))
            ++received;
        if (!reader->Finish().ok())
            return state.SkipWithError("the call failed");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    state.SetItemsProcessed(static_cast<int64_t>(received));
}
BENCHMARK(BM_ServerStreamSmallMessagesGeneratedStub)->ArgName("grpcpp")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}
