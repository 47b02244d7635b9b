#pragma once

// The failure of one request execution. Outside the engine it travels only
// as its display text (`message()`), which every front door shows as is.

#include "engine/http/network_errors.h"

#include <cstdint>
#include <string>
#include <system_error>

namespace quoll::engine {

struct EngineError {
    enum class Code {
        InvalidMethod,       // text: the method as written
        InvalidUrl,          // text: the URL
        UnresolvedVariables, // text: the URL; references, verb
        File,                // text: the path; io: the system's error
        Tls,                 // text: the message
        Network,             // network: the HTTP client's error
        RedirectLimit,       // text: the chain; suffix, limit
        RedirectRefused,     // text: the refused URL
        Other,               // text: the message
        Cancelled,
    };

    Code code = Code::Other;
    std::string text;
    std::string references;
    std::string verb;
    std::error_code io;
    net_error::ClientError network;
    std::string suffix;
    uint32_t limit = 0;

    static EngineError invalid_method(std::string method);
    static EngineError invalid_url(std::string url);
    static EngineError unresolved_variables(std::string references, std::string url, std::string verb);
    static EngineError file(std::string path, std::error_code io);
    static EngineError tls(std::string message);
    static EngineError network_failure(net_error::ClientError error);
    static EngineError redirect_limit(std::string chain, std::string suffix, uint32_t limit);
    static EngineError redirect_refused(std::string url);
    static EngineError other(std::string message);
    static EngineError cancelled();

    [[nodiscard]] std::string message() const;
    // The form in which the error crosses the bridge: a JSON string holding `message()`.
    [[nodiscard]] std::string to_json() const;
};

}
