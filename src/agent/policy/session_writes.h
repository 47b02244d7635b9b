#pragma once

// What a writing agent changed in the workspace during one connection, kept
// so that a run can be judged against the workspace as it was without those
// changes. An agent may not move a request through its variables, and the
// same must hold when it rewrites the environment a URL's host comes from,
// creates an environment of its own, or creates a request under a folder
// whose headers the request inherits: the credentials the user typed into a
// request or its folders go only where the user's own saved form sends them.

#include "model/request.h"
#include "store/files/environment.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quoll::agent_policy {

class SessionWrites {
public:
    // Before the agent's change to an existing environment file: what the
    // file held. Only the first change of a file is kept.
    void keep_environment(const std::filesystem::path& file, const store::Environment& before);
    void created_environment(const std::filesystem::path& file);
    void created_request(const std::filesystem::path& file);

    // Whether the run of `request_file` under `environment` depends on
    // anything written in this session; when it does, the origin it had
    // without those writes (none when the request or the environment did not
    // exist then, or its URL did not parse).
    struct Before {
        bool touched = false;
        std::optional<std::string> origin;
    };
    [[nodiscard]] Before before_writes(const std::filesystem::path& root, const std::filesystem::path& request_file,
        const std::optional<std::string>& environment) const;

private:
    mutable std::mutex m_mutex;
    // By the file's normalised path: the content before the session's first
    // change, or none for a file the session created.
    std::map<std::string, std::optional<store::Environment>> m_environments;
    std::set<std::string> m_requests;
};

// Takes every credential typed into the request out of it: the sensitive
// headers (enabled and not empty) and an authentication that holds a
// credential in the clear. Gives what was taken, by name ("the
// authentication" for the latter), in request order.
[[nodiscard]] std::vector<std::string> drop_typed_credentials(model::HttpRequestSpec& spec);

// The reason given to the agent for credentials dropped because the
// session's writes moved the request from `before` to `after`.
[[nodiscard]] std::string moved_credentials_reason(const std::vector<std::string>& dropped,
    const std::optional<std::string>& before, const std::optional<std::string>& after);

}
