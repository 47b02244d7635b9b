/*
 * Builds OAuth errors and turns them into display text. Each factory sets the code together with
 * the one field that belongs to it, and the other fields keep their defaults. The text is made
 * only on request, by a switch on the code that reads just the matching field, so code that fills
 * in an error by hand must keep the two in step.
 */
#include "engine/oauth/oauth_error.h"

#include <nlohmann/json.hpp>

#include <utility>
#include <variant>

namespace quoll::oauth {

OAuthError OAuthError::config(std::string text)
{
    return { .code = Code::Config, .text = std::move(text) };
}

OAuthError OAuthError::http(net_error::ClientError error)
{
    return { .code = Code::Http, .network = std::move(error) };
}

OAuthError OAuthError::endpoint(std::string text)
{
    return { .code = Code::Endpoint, .text = std::move(text) };
}

OAuthError OAuthError::flow(std::string text)
{
    return { .code = Code::Flow, .text = std::move(text) };
}

OAuthError OAuthError::io_failure(std::error_code error)
{
    return { .code = Code::Io, .io = error };
}

OAuthError OAuthError::storage_failure(secrets::SecretError error)
{
    return { .code = Code::Storage, .storage = std::move(error) };
}

// The client's own text and its nearest cause on one line, like a chained
// error shown with its source: "Timeout was reached: Operation timed out
// after ...". The URL is left out; a token URL may carry credentials.
static std::string client_error_text(const net_error::ClientError& error)
{
    std::string text = error.text;
    if (error.causes.empty())
        return text;
    // Only the first cause is shown. A kind that none of the branches below handles leaves
    // cause_text empty, and the error's own text then stands alone.
    const auto& cause = error.causes.front();
    std::string cause_text;
    if (const auto* plain = std::get_if<std::string>(&cause))
        cause_text = *plain;
    else if (const auto* io = std::get_if<net_error::IoError>(&cause))
        cause_text = io->text;
    else if (const auto* tls = std::get_if<net_error::TlsError>(&cause))
        cause_text = tls->text;
    else if (const auto* dns = std::get_if<net_error::DnsLookupFailed>(&cause))
        cause_text = dns->message();
    // Avoids a trailing ": " with nothing after it, and the same words twice.
    if (cause_text.empty() || cause_text == text)
        return text;
    return text + ": " + cause_text;
}

std::string OAuthError::message() const
{
    switch (code) {
    case Code::Config:
        return "oauth config error: " + text;
    case Code::Http:
        return "token request failed: " + client_error_text(network);
    case Code::Endpoint:
        return "token endpoint error: " + text;
    case Code::Flow:
        return "authorization flow error: " + text;
    case Code::Io:
        return "io error: " + io.message();
    case Code::Storage:
        return "token storage error: " + storage.message();
    }
    // Reaching this is undefined behaviour, so a new Code needs its own case above.
    std::unreachable();
}

std::string OAuthError::to_json() const
{
    // By default dump throws on invalid UTF-8; with replace, bad bytes in the text become U+FFFD
    // instead. The -1 keeps the output on one line.
    return nlohmann::json(message()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}
