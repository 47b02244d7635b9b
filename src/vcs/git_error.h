#pragma once

#include <string>
#include <system_error>

namespace quoll::git {

// The failure of a version-control step; it crosses the command boundary as
// `message()` alone.
struct GitError {
    enum class Code {
        NotInstalled, // no usable git on the search path
        CannotRun,    // git could not be started or its streams failed; `system`
        Failed,       // git exited unsuccessfully, or an argument was refused; `detail`
    };

    Code code;
    std::error_code system; // CannotRun
    std::string detail;     // Failed: git's trimmed standard error, or the refusal

    static GitError not_installed();
    static GitError cannot_run(std::error_code error);
    static GitError failed(std::string text);

    std::string message() const;
};

}
