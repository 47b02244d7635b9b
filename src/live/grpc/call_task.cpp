#include "live/grpc/call_internal.h"

#include "live/grpc/channel.h"
#include "live/grpc/message_json.h"
#include "live/grpc/metadata_internal.h"
#include "util/runtime.h"

#include <google/protobuf/dynamic_message.h>
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/client_callback.h>
#include <grpcpp/support/proto_buffer_reader.h>

#include <deque>
#include <functional>
#include <optional>
#include <stop_token>

namespace quoll::live_grpc {

namespace pb = google::protobuf;

// Status codes as gRPC defines them.
constexpr int32_t STATUS_OUT_OF_RANGE = 11;
constexpr int32_t STATUS_INTERNAL = 13;

namespace {

// One exchange of any of the four kinds on a generic bidirectional stream:
// the request side writes the first message or the request stream, the
// response side reads until the trailers, and the last event is decided
// once the library reports the call done.
class CallReactor : public ::grpc::ClientBidiReactor<::grpc::ByteBuffer, ::grpc::ByteBuffer> {
public:
    CallReactor(CallTask task, std::shared_ptr<::grpc::Channel> channel)
        : m_task(std::move(task))
        , m_channel(std::move(channel))
        , m_stub(m_channel)
    {
    }

    static void start(std::shared_ptr<CallReactor> self)
    {
        auto& call = *self;
        call.m_self = self;
        for (const auto& [key, value] : request_metadata(call.m_task.metadata))
            call.m_context.AddMetadata(key, value);
        // A cancel of the call stops the exchange; one that came while the
        // call was being set up stops it as soon as it starts.
        call.m_stop.emplace(call.m_task.control->ticket().stop, [&call] { call.m_context.TryCancel(); });
        call.m_stub.PrepareBidiStreamingCall(&call.m_context, call.m_task.path, ::grpc::StubOptions(), &call);
        if (!call.m_task.client_streaming) {
            call.m_pending.push_back(std::move(call.m_task.first));
            call.m_requests_ended = true;
        }
        call.StartRead(&call.m_incoming);
        call.pump_writes();
        call.StartCall();
    }

    void OnWriteDone(bool ok) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_write_mutex);
        m_writing = false;
        if (!ok) {
            m_writes_closed = true; // the stream is over; OnDone tells how
            return;
        }
        pump_writes_locked();
    }

    void OnWritesDoneDone(bool) override { }

    void OnReadDone(bool ok) override
    {
        if (!ok)
            return; // no more messages; OnDone tells how the call ended
        if (m_incoming.Length() > static_cast<size_t>(MAX_RECEIVE_MESSAGE_BYTES)) {
            fail_locally(STATUS_OUT_OF_RANGE,
                "Error, decoded message length too large: found " + std::to_string(m_incoming.Length())
                    + " bytes, the limit is: " + std::to_string(MAX_RECEIVE_MESSAGE_BYTES) + " bytes");
            return;
        }
        // A stream's messages are parsed one after another into the same
        // object, straight from the received slices.
        if (!m_message) {
            auto& factory = const_cast<pb::DynamicMessageFactory&>(m_task.schema->factory);
            m_message.reset(factory.GetPrototype(m_task.output)->New());
        }
        bool parsed = false;
        {
            ::grpc::ProtoBufferReader reader(&m_incoming);
            parsed = m_message->ParseFromZeroCopyStream(&reader);
        }
        m_incoming.Clear();
        if (!parsed) {
            fail_locally(STATUS_INTERNAL, "decode: invalid wire data for " + m_task.output->full_name());
            return;
        }
        if (m_task.server_streaming)
            emit_message(*m_message);
        else if (!m_response)
            m_response = std::move(m_message); // later messages of a single response are ignored
        StartRead(&m_incoming);
    }

    void OnDone(const ::grpc::Status& status) override
    {
        {
            std::lock_guard<std::recursive_mutex> lock(m_write_mutex);
            m_done = true;
        }
        m_stop.reset();
        settle(status);
        finish(*m_task.control);
        // The library is done with this object; it goes once no wake-up holds
        // it, and never on the library's own thread: the channel it may take
        // with it shuts down a completion queue that this thread serves.
        runtime::spawn([self = std::move(m_self)] { });
    }

private:
    void emit_message(const pb::Message& message)
    {
        auto text = message_to_json(message);
        m_task.control->message(text ? std::move(*text) : "<serialize error: " + text.error() + ">");
    }

    void settle(const ::grpc::Status& status)
    {
        auto& control = *m_task.control;
        if (m_local_failure) {
            control.settle(GrpcEventKind::Error, m_local_failure->second, m_local_failure->first);
            return;
        }
        if (!status.ok()) {
            control.settle(GrpcEventKind::Error, status.error_message(), static_cast<int32_t>(status.error_code()));
            return;
        }
        if (!m_task.server_streaming) {
            if (!m_response) {
                control.settle(GrpcEventKind::Error, "Missing response message.", STATUS_INTERNAL);
                return;
            }
            emit_message(*m_response);
        }
        control.settle(GrpcEventKind::End, std::nullopt, 0);
    }

    // Ends the exchange with our own status instead of the server's.
    void fail_locally(int32_t code, std::string text)
    {
        if (!m_local_failure)
            m_local_failure.emplace(code, std::move(text));
        m_context.TryCancel();
    }

    void pump_writes()
    {
        std::lock_guard<std::recursive_mutex> lock(m_write_mutex);
        pump_writes_locked();
    }

    // Starts the next write, or the end of the request side, when nothing
    // is being written. Called with the write lock held.
    void pump_writes_locked()
    {
        while (!m_writing && !m_writes_closed && !m_done) {
            if (m_pending.empty() && !m_requests_ended && !take_requests())
                return; // woken when grpc_send or grpc_end comes
            if (!m_pending.empty()) {
                auto next = std::move(m_pending.front());
                m_pending.pop_front();
                if (!next.encode_error.empty()) {
                    m_writes_closed = true;
                    fail_locally(STATUS_INTERNAL, "encode: " + next.encode_error);
                    return;
                }
                ::grpc::Slice slice(next.bytes);
                m_outgoing = ::grpc::ByteBuffer(&slice, 1);
                m_writing = true;
                StartWrite(&m_outgoing);
                return;
            }
            if (m_requests_ended) {
                m_writes_closed = true;
                StartWritesDone();
                return;
            }
        }
    }

    // Moves what the request stream holds into the pending list; false when
    // it is empty and still open, after arranging to be called again.
    bool take_requests()
    {
        auto& requests = *m_task.requests;
        std::vector<Outgoing> batch;
        while (true) {
            switch (requests.take_all(batch)) {
            case event_queue::Poll::Ready:
                for (auto& message : batch)
                    m_pending.push_back(std::move(message));
                return true;
            case event_queue::Poll::Closed:
                m_requests_ended = true;
                return true;
            case event_queue::Poll::Pending: {
                std::weak_ptr<CallReactor> weak = m_self;
                // Woken on the sender's thread, which may hold the call table:
                // the write starts on a worker instead.
                bool armed = requests.wake_on_change([weak] {
                    runtime::spawn([weak] {
                        if (auto alive = weak.lock())
                            alive->pump_writes();
                    });
                });
                if (armed)
                    return false;
                continue;
            }
            }
        }
    }

    CallTask m_task;
    std::shared_ptr<::grpc::Channel> m_channel;
    ::grpc::GenericStub m_stub;
    ::grpc::ClientContext m_context;
    std::shared_ptr<CallReactor> m_self; // from start until OnDone
    // Stops the exchange when the call is cancelled, until OnDone.
    std::optional<std::stop_callback<std::function<void()>>> m_stop;

    // Writes may be started from a worker (a new request) and from the
    // library's own thread (the previous write done) alike.
    std::recursive_mutex m_write_mutex;
    std::deque<Outgoing> m_pending;
    ::grpc::ByteBuffer m_outgoing;
    bool m_writing = false;
    bool m_requests_ended = false;
    bool m_writes_closed = false;
    bool m_done = false;

    ::grpc::ByteBuffer m_incoming;
    std::unique_ptr<pb::Message> m_message; // the one being read into
    std::unique_ptr<pb::Message> m_response; // unary and client-streaming calls
    std::optional<std::pair<int32_t, std::string>> m_local_failure;
};

}

void run_call(CallTask task)
{
    auto control = task.control;
    auto channel = build_channel(task.target, task.tls, control->ticket().stop);
    if (control->aborted()) {
        finish(*control);
        return; // the cancel has reported the end
    }
    if (!channel) {
        control->settle(GrpcEventKind::Error, channel.error().message(), std::nullopt);
        finish(*control);
        return;
    }
    CallReactor::start(std::make_shared<CallReactor>(std::move(task), std::move(*channel)));
}

}
