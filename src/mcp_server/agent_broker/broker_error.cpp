/*
 * Turns a broker failure, held as a code plus optional path and detail, into the sentence a person
 * reads, built afresh on each call.
 */
#include "mcp_server/agent_broker/broker_error.h"

#include <utility>

namespace quoll::agent_broker {

std::string BrokerError::message() const
{
    // No default case, so a compiler that warns about unhandled enumerators can point out a new
    // code without a text here. A case reads only the fields its code fills: CannotListen with
    // path "/a/s" and detail "denied" gives "can't listen on /a/s: denied".
    switch (code) {
    case Code::NoEndpoint:
        return "can't locate the broker endpoint";
    case Code::PathTooLong:
        return "socket path too long for this OS: " + path;
    case Code::FolderNotCreated:
        return "can't create " + path + ": " + detail;
    case Code::NotASocket:
        return path + " exists and isn't a socket; not touching it";
    case Code::AlreadyServed:
        return "another Quoll is already serving agents on " + path;
    case Code::StaleNotReplaced:
        return "can't replace stale " + path + ": " + detail;
    case Code::CannotListen:
        return "can't listen on " + path + ": " + detail;
    case Code::CannotRestrict:
        return "can't restrict " + path + ": " + detail;
    case Code::System:
        return detail;
    case Code::Gone:
        return "that agent is no longer connected";
    case Code::Unreachable:
        return "can't reach Quoll: " + detail;
    case Code::ServedByAnotherUser:
        return path + " is served by another user; refusing to connect. Quit Quoll and remove it";
    case Code::HandshakeUnanswered:
        return "Quoll didn't answer the handshake";
    case Code::MalformedReply:
        return "Quoll sent a malformed handshake reply";
    case Code::RefusedByApplication:
        // The application's own reason from its handshake reply, passed on without a prefix.
        return detail;
    case Code::RefusedWithoutReason:
        return "Quoll refused the connection";
    case Code::RelayFailed:
        return "bridge: " + detail;
    }
    // Reached only if code holds a value outside the enum, which is undefined behaviour; code has
    // no default, so whoever builds the error must set it.
    std::unreachable();
}

}
