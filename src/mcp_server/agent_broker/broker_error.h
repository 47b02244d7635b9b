#pragma once

// Why the broker could not start listening on its socket or disconnect an
// agent, and why the `mcp` command could not hand its agent to the running
// application or relay for it.

#include <string>

namespace quoll::agent_broker {

struct BrokerError {
    enum class Code {
        NoEndpoint,       // there is no application data folder
        PathTooLong,      // path
        FolderNotCreated, // path (the folder), detail: the system's text
        NotASocket,       // path
        AlreadyServed,    // path
        StaleNotReplaced, // path, detail: the system's text
        CannotListen,     // path, detail: the system's text
        CannotRestrict,   // path, detail: the system's text
        System,           // detail: the system's text, shown alone
        Gone,             // the agent to disconnect is no longer connected
        Unreachable,          // detail: the system's or the reader's text
        ServedByAnotherUser,  // path
        HandshakeUnanswered,
        MalformedReply,
        RefusedByApplication, // detail: the application's reason
        RefusedWithoutReason,
        RelayFailed,          // detail: the system's text
    };

    Code code;
    std::string path;
    std::string detail;

    [[nodiscard]] std::string message() const;
};

}
