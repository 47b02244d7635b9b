/*
 * Builds the engine's errors and turns them into display text. Each factory sets a code and the
 * fields that code's wording reads, leaving the rest at their defaults. message() chooses the
 * wording by code alone, so a factory and its case must change together.
 */
#include "engine/engine_error.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace quoll::engine {

EngineError EngineError::invalid_method(std::string method)
{
    return { .code = Code::InvalidMethod, .text = std::move(method) };
}

EngineError EngineError::invalid_url(std::string url)
{
    return { .code = Code::InvalidUrl, .text = std::move(url) };
}

EngineError EngineError::unresolved_variables(std::string references, std::string url, std::string verb)
{
    // The URL is the second parameter but lands in text; designated initializers must keep the
    // struct's field order.
    return { .code = Code::UnresolvedVariables, .text = std::move(url), .references = std::move(references),
        .verb = std::move(verb) };
}

EngineError EngineError::file(std::string path, std::error_code io)
{
    return { .code = Code::File, .text = std::move(path), .io = io };
}

EngineError EngineError::tls(std::string message)
{
    return { .code = Code::Tls, .text = std::move(message) };
}

EngineError EngineError::network_failure(net_error::ClientError error)
{
    return { .code = Code::Network, .network = std::move(error) };
}

EngineError EngineError::redirect_limit(std::string chain, std::string suffix, uint32_t limit)
{
    return { .code = Code::RedirectLimit, .text = std::move(chain), .suffix = std::move(suffix), .limit = limit };
}

EngineError EngineError::redirect_refused(std::string url)
{
    return { .code = Code::RedirectRefused, .text = std::move(url) };
}

EngineError EngineError::other(std::string message)
{
    return { .code = Code::Other, .text = std::move(message) };
}

EngineError EngineError::cancelled()
{
    return { .code = Code::Cancelled };
}

std::string EngineError::message() const
{
    switch (code) {
    case Code::InvalidMethod:
        return "invalid HTTP method: " + text;
    case Code::InvalidUrl:
        return "invalid URL: " + text;
    case Code::UnresolvedVariables:
        // The caller picks the verb to agree with the references: "has" gives "has no value".
        return "Unresolved variable: " + references + " " + verb + " no value — check the active environment\n\n"
               "invalid URL: " + text;
    case Code::File:
        return "failed to read file '" + text + "': " + io.message();
    case Code::Tls:
        return "TLS configuration error: " + text;
    case Code::Network:
        return net_error::describe(network);
    case Code::RedirectLimit:
        // The plural ending comes from the caller, not from limit: 3 with suffix "s" reads
        // "stopped after 3 redirects".
        return "stopped after " + std::to_string(limit) + " redirect" + suffix
            + " — raise Max redirects to follow further:\n" + text;
    case Code::RedirectRefused:
        return "refused to follow a redirect to " + text + ": the request carries secrets that aren't allowed there";
    case Code::Other:
        return text;
    case Code::Cancelled:
        return "request cancelled";
    }
    // Every Code returns above; a new one without a case would reach this and be undefined
    // behaviour.
    std::unreachable();
}

std::string EngineError::to_json() const
{
    // Invalid UTF-8, possible in a file path, becomes U+FFFD; the default handler would throw.
    // Other non-ASCII text stays unescaped.
    return nlohmann::json(message()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}
