#pragma once

// gRPC calls started from the window. A call runs as a task of its own and
// reports only through `GrpcEvent`s on the queue it was given; it is known
// by the id the front end chose, under which client-streaming calls take
// further messages, have their request stream closed, or are cancelled.

#include "live/grpc/grpc_error.h"
#include "live/grpc/grpc_event.h"
#include "model/key_value.h"
#include "model/tls.h"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::live_grpc {

struct InvokeArguments {
    std::string id;
    std::string schema_id;
    std::string target;
    model::TlsConfig tls;
    std::string service; // fully qualified
    std::string method;
    model::KeyValues metadata;
    std::vector<std::string> messages; // JSON texts of the input type
};

// Checks the method and parses every message (the first failure is the
// answer, and nothing starts), then starts the call and enters it under
// its id, replacing (without stopping) a call entered there before. A
// unary or server-streaming call sends the first message (the empty
// message when there is none); a client-streaming one sends them all and
// then whatever `send` adds until `end`. The call's events go to `events`:
// its response messages, then one "end" or one "error". No deadline.
[[nodiscard]] std::expected<void, GrpcError> invoke(InvokeArguments arguments, EventSender events);

// One more request message for a client-streaming call. NoSuchCall when no
// call has `id` or it has ended; NotClientStreaming when the call takes no
// further messages (also after `end`); InvalidRequestJson when the text does
// not parse.
[[nodiscard]] std::expected<void, GrpcError> send(std::string_view id, std::string_view message);

// Closes the request stream of a client-streaming call; the call stays
// until it finishes. An unknown id changes nothing.
void end(std::string_view id);

// Stops the call and reports "end" for it at once; nothing is reported for
// it after that. An unknown id changes nothing.
void cancel(std::string_view id);

}
