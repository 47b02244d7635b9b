#pragma once

// The loopback redirect listener of the authorization-code grant: a TCP
// socket on the IPv4 loopback address that takes the browser's redirect to
// "http://localhost:{port}/callback" (RFC 8252 §7.3), answers every
// connection with one fixed page and reads the code, state or error of the
// callback (RFC 6749 §4.1.2).

#include "engine/oauth/oauth_error.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quoll::oauth {

// RFC 8252 §8.3: listen on the loopback interface only, never on every
// interface, so that no other machine can deliver a code.
inline constexpr std::string_view LISTENER_ADDRESS = "127.0.0.1";

// How long one connection may stay silent before it is answered and dropped
// and the next one taken. Browsers open speculative connections that never
// carry a request; one of them must not hold the listener while the real
// redirect waits behind it. Ten seconds is far longer than a browser takes
// to send a request line on a connection it means to use.
inline constexpr std::chrono::milliseconds CONNECTION_READ_TIMEOUT { 10'000 };

// The page every connection gets, whatever it asked for: the outcome reaches
// the user through the command's result, not through the browser.
inline constexpr std::string_view ANSWER_PAGE = "<html><body style='font-family:sans-serif;padding:2rem'>\xE2\x9C\x85 "
                                                "Authorization received \xE2\x80\x94 you can close this window and "
                                                "return to Quoll.</body></html>";
static_assert(ANSWER_PAGE.size() == 147, "the answer page is 147 bytes");

// A listening socket, closed when the object goes away or `close` is called.
class Listener {
public:
    // Binds `address` at `port` and listens. The address is resolved and each
    // result tried in turn; the first that binds wins. Errors: Flow "cannot
    // bind redirect port {port}: {the last system error}", with "could not
    // resolve to any address" when the address yields none.
    [[nodiscard]] static std::expected<Listener, OAuthError> bind(std::string_view address, uint16_t port);

    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&& other) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener();

    [[nodiscard]] int descriptor() const { return m_descriptor; }
    void close();

private:
    explicit Listener(int descriptor)
        : m_descriptor(descriptor)
    {
    }

    int m_descriptor = -1;
};

struct RedirectParams {
    std::optional<std::string> code;
    std::optional<std::string> state;
    std::optional<std::string> error;

    bool operator==(const RedirectParams&) const = default;
};

struct ReceivedCode {
    std::string code;
    std::string state;
};

// Serves the listener one connection at a time until a callback carries a
// code and a state, answering each connection with the fixed page before
// judging it. A connection silent for `read_timeout` is answered and
// dropped. Errors: Flow "authorization denied: {error}" (even when a code
// came along), Flow "missing code/state in redirect", Flow "timed out
// waiting for authorization" once `deadline` passes, Io for a failed accept,
// read, write or shutdown.
[[nodiscard]] std::expected<ReceivedCode, OAuthError> accept_code(Listener& listener,
    std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds read_timeout = CONNECTION_READ_TIMEOUT);

// True when the request line's first word is exactly "GET" and its second,
// cut at its first "?", is exactly "/callback".
[[nodiscard]] bool is_callback_request(std::string_view request_line);

// The "code", "state" and "error" parameters of a request target's query; a
// later occurrence replaces an earlier one. Values are percent-decoded ("+"
// stays "+"), unless the decoded bytes are not UTF-8.
[[nodiscard]] RedirectParams parse_redirect(std::string_view target);

}
