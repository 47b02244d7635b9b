#include "agent/agent_file_error.h"

#include <utility>

namespace quoll::agent {

std::string AgentFileError::message() const
{
    switch (code) {
    case Code::NoDataFolder:
        return "can't locate the app data directory";
    case Code::PolicyNotSaved:
        return "can't save the agent policy: " + system.message();
    case Code::ApprovalsNotSaved:
        return "can't save approvals: " + system.message();
    case Code::LogNotCleared:
        return "can't clear the agent log: " + system.message();
    }
    std::unreachable();
}

}
