/*
 * Turns a failed change to an agent state file into one line of text, ending in the system's
 * reason except when there is no data folder to work in.
 */
#include "agent/agent_file_error.h"

#include "util/os_error.h"

#include <utility>

namespace quoll::agent {

std::string AgentFileError::message() const
{
    switch (code) {
    case Code::NoDataFolder:
        return "can't locate the app data directory";
    case Code::PolicyNotSaved:
        return "can't save the agent policy: " + util::os_error_text(system);
    case Code::ApprovalsNotSaved:
        return "can't save approvals: " + util::os_error_text(system);
    case Code::LogNotCleared:
        return "can't clear the agent log: " + util::os_error_text(system);
    }
    std::unreachable();
}

}
