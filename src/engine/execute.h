#pragma once

// The request execution pipeline: one resolved request from its pre-request
// script to its post-response script. Every front door sends through here;
// they differ only in the options they pass.
//
// Both entry points block the calling thread for the whole exchange, scripts
// included, so callers run them as blocking work. A caller that wants to
// drop a run passes a cancel token: firing it abandons an exchange in flight
// with Cancelled (a script already running finishes on its own thread and
// its outcome is thrown away).

#include "engine/http/cancellation.h"
#include "engine/http/cookies.h"
#include "engine/engine_error.h"
#include "engine/http/redirects.h"
#include "engine/request_body.h"
#include "engine/script/script_sandbox.h"
#include "model/request.h"
#include "model/response.h"
#include "vars/value_scripts.h"

#include <expected>
#include <memory>
#include <optional>

namespace quoll::engine {

struct ExecOptions {
    std::shared_ptr<cookies::Jar> jar; // supplies and receives this exchange's cookies
    std::shared_ptr<const RedirectGuard> redirect_guard; // none: every redirect within the limit is followed
    std::shared_ptr<const BodyFiles> body_files; // when present, body files come only from here
    bool withhold_script_secrets = false;        // scripts do not see secret variables
    std::optional<CancelToken> cancel;
};

// Runs the pipeline. Errors end the run at once and carry nothing collected
// so far; an HTTP error status is no error, and a post-response script's
// failure is the result's `scriptError`. Running out of memory is an error
// too (Network while the response arrives, Other elsewhere), never an abort.
[[nodiscard]] std::expected<model::HttpResponseData, EngineError> execute_with(model::HttpRequestSpec spec,
    ExecOptions options);

// The window's and the command line's door: the process cookie jar, no
// redirect guard, body files from disk. Scrubs nothing.
[[nodiscard]] std::expected<model::HttpResponseData, EngineError> execute_redacting(model::HttpRequestSpec spec,
    vars::ScriptSecrets script_secrets, std::optional<CancelToken> cancel = std::nullopt);

// Runs one script on a thread of its own with the request-script time limit
// and waits for it. Other: "script task failed: {}" when the thread could not
// run the script to an outcome.
[[nodiscard]] std::expected<scripting::ScriptOutcome, EngineError> run_script(std::string script,
    scripting::ScriptRequest request, std::optional<scripting::ScriptResponse> response,
    scripting::Variables variables);

}
