#pragma once

// Why one of the agent state files (the policy, the approval ledger, the
// activity log) could not be changed.

#include <string>
#include <system_error>

namespace quoll::agent {

struct AgentFileError {
    enum class Code {
        NoDataFolder,      // neither XDG_DATA_HOME nor HOME names a place for the files
        PolicyNotSaved,    // creating the folder, locking, setting aside, writing or renaming failed
        ApprovalsNotSaved, // the same, for the approval ledger
        LogNotCleared,     // deleting one of the log files failed
    };

    Code code;
    std::error_code system; // the operating system's reason; empty for NoDataFolder

    [[nodiscard]] std::string message() const;
};

}
