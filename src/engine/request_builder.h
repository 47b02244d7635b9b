#pragma once

// A request on its way to the HTTP client: the pipeline adds header lines in
// order and the body step sets the body. The snapshot of what was sent needs
// to know how the body is held, because a multipart form is shown rebuilt
// from its fields rather than as the bytes on the wire.

#include "engine/http/http_client.h"

namespace quoll::engine {

enum class BodyForm {
    None,      // no body at all, and no Content-Length either
    Bytes,     // bytes held in memory: text, form, file, GraphQL, a signed payload
    Multipart, // a multipart/form-data body encoded by us
};

struct RequestBuilder {
    OutgoingRequest request;
    BodyForm body_form = BodyForm::None;

    void add_header(std::string name, std::string value, Carries carries = Carries::Data)
    {
        request.headers.push_back({ std::move(name), std::move(value), carries });
    }
};

}
