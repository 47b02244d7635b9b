/*
 * Picks the text for a failure: the stored detail for set-up, write and read failures, fixed
 * wording for the other two.
 */
#include "mcp_protocol/protocol_error.h"

#include <utility>

namespace quoll::mcp_protocol {

std::string ProtocolError::message() const
{
    switch (code) {
    case Code::SetUp:
    case Code::WriteFailed:
    case Code::ReadFailed:
        return detail;
    case Code::Closed:
        return "the connection is closed";
    case Code::EndedBeforeInitialize:
        return "the client closed the connection before initializing it";
    }
    // Each code returns above; a new one needs its own case, since arriving here is undefined
    // behaviour.
    std::unreachable();
}

}
