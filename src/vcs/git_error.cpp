/*
 * Builds each kind of git failure with only the field its code uses filled in, and turns it into
 * text.
 */
#include "vcs/git_error.h"

#include "util/os_error.h"

#include <utility>

namespace quoll::git {

GitError GitError::not_installed()
{
    return { Code::NotInstalled, {}, {} };
}

GitError GitError::cannot_run(std::error_code error)
{
    return { Code::CannotRun, error, {} };
}

GitError GitError::failed(std::string text)
{
    return { Code::Failed, {}, std::move(text) };
}

std::string GitError::message() const
{
    switch (code) {
    case Code::NotInstalled:
        return "git is not installed or not on PATH";
    case Code::CannotRun:
        return "failed to run git: " + util::os_error_text(system);
    case Code::Failed:
        return "git exited with an error: " + detail;
    }
    // All three enumerators return above; reaching this with another value would be undefined
    // behaviour.
    std::unreachable();
}

}
