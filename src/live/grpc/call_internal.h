#pragma once

// What a call's entry in the call table, its task and the cancel command
// share.

#include "live/grpc/grpc_event.h"
#include "live/grpc/schema.h"
#include "model/key_value.h"
#include "model/tls.h"
#include "util/event_queue.h"
#include "util/session_table.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quoll::live_grpc {

// One request message as it goes out: its wire bytes, or why it could not
// be encoded (which fails the call when its turn comes).
struct Outgoing {
    std::string bytes;
    std::string encode_error;
};

using RequestSender = event_queue::Sender<Outgoing>;
using RequestReceiver = event_queue::Receiver<Outgoing>;

// The encoded form of `message`; a message missing proto2 required fields has none.
[[nodiscard]] Outgoing encode(const google::protobuf::Message& message);

// The event side of one call: every event goes through here, so a call
// reports exactly one "end" or "error", and nothing after it, even when a
// cancel races the call's own end.
class CallControl {
public:
    CallControl(std::string id, EventSender events)
        : m_id(std::move(id))
        , m_events(std::move(events))
    {
    }

    const std::string& id() const { return m_id; }

    // Queues a "message" event unless the call has already ended.
    void message(std::string data);
    // Queues the call's last event unless it already has one; true when it was queued.
    bool settle(GrpcEventKind kind, std::optional<std::string> data, std::optional<int32_t> status_code);

    // The call's entry in the call table; its stop token is requested when
    // the call is cancelled. Set once, before the call's task starts.
    void set_ticket(session_table::Ticket ticket) { m_ticket = std::move(ticket); }
    [[nodiscard]] const session_table::Ticket& ticket() const { return m_ticket; }
    [[nodiscard]] bool aborted() const { return m_ticket.stop.stop_requested(); }

private:
    const std::string m_id;
    std::mutex m_mutex;
    bool m_settled = false;
    EventSender m_events;
    session_table::Ticket m_ticket;
};

// Everything the call task needs.
struct CallTask {
    std::shared_ptr<CallControl> control;
    std::string target;
    model::TlsConfig tls;
    model::KeyValues metadata;
    std::string path; // "/package.Service/Method"
    SchemaRef schema; // keeps the output type alive
    const google::protobuf::Descriptor* output = nullptr;
    bool client_streaming = false;
    bool server_streaming = false;
    Outgoing first; // unary and server-streaming calls
    std::optional<RequestReceiver> requests; // client-streaming calls
};

// Builds the call's channel and runs the exchange; ends with the last
// event and `finish`. Blocks while the channel connects.
void run_call(CallTask task);

// Takes the call out of the table, but only while the entry there is still
// the one of `owner` (a later call under the same id keeps its own).
void finish(const CallControl& owner);

}
