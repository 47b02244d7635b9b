#pragma once

// The sandbox that runs user-written JavaScript: one fresh QuickJS-ng runtime
// per call, bounded in memory and wall-clock time, reaching the host only
// through a handful of natives that read and set variables, set environment
// values, write log lines and record tests. There is no network, file,
// process, timer, module or import facility, and the engine's job queue is
// never run, so only the synchronous part of a script has any effect.
//
// Both entry points block the calling thread for up to the time limit (plus
// the engine's set-up and tear-down). Callers must run them as blocking work
// (the blocking thread pool, or a thread of their own), never on a worker of
// the asynchronous runtime. The engine allows itself 1 MiB of the calling
// thread's stack below the point of the call, so that thread needs more.

#include "model/response_parts.h"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quoll::scripting {

// Longest pre-request or post-response script: a quarter MiB of source is far
// beyond any hand-written script and keeps parsing cheap next to the memory limit.
constexpr size_t MAX_SCRIPT_BYTES = 262'144;
// Longest value expression: a variable's value is one expression, so a quarter
// of the script limit is ample.
constexpr size_t MAX_VALUE_SCRIPT_BYTES = 65'536;
// Each runtime's heap: enough for JSON bodies of a few MiB, small enough that
// several scripts running side by side cannot exhaust the machine.
constexpr size_t MEMORY_LIMIT_BYTES = 33'554'432;
// What the natives may record (log lines, tests, variables and environment
// values set) lives outside the engine's heap; without a cap of its own a
// script could log its way past the memory limit. The same size as the heap.
constexpr size_t MAX_RECORDED_BYTES = MEMORY_LIMIT_BYTES;
// The time limits the callers pass: a request script may do real work on a
// response; a value expression is evaluated while a request is being resolved,
// where a user is waiting on every variable.
constexpr uint64_t REQUEST_SCRIPT_TIME_LIMIT_MS = 5'000;
constexpr uint64_t VALUE_SCRIPT_TIME_LIMIT_MS = 1'000;

using Variables = std::map<std::string, std::string>;

// The request as scripts see it (`pm.request`).
struct ScriptRequest {
    std::string method;
    std::string url;

    bool operator==(const ScriptRequest&) const = default;
};

// The response as post-response scripts see it (`pm.response`).
struct ScriptResponse {
    uint16_t code = 0;
    std::string status;
    uint64_t response_time = 0; // milliseconds
    std::string body;           // empty when the response keeps its body in base64
    std::vector<std::pair<std::string, std::string>> headers; // received order

    bool operator==(const ScriptResponse&) const = default;
};

// What one run left behind. Everything recorded before a failure is kept.
struct ScriptOutcome {
    std::vector<std::string> logs;
    std::vector<model::TestResult> tests;
    std::optional<std::string> error; // absent when the script ran to its end
    Variables variables;              // the caller's map with every value the script set
    Variables environment;            // only the environment values set, last value per name

    bool operator==(const ScriptOutcome&) const = default;
};

// The run's mutable record, shared with its natives for the length of one run
// on one thread.
struct State {
    std::vector<std::string> logs;
    std::vector<model::TestResult> tests;
    Variables variables;
    Variables environment;
    // The bytes the script has added to the collections so far, held under
    // MAX_RECORDED_BYTES; the caller's own variables do not count.
    size_t recorded_bytes = 0;
};

struct ScriptError {
    enum class Code {
        ScriptTooLong,      // `length` holds the size in bytes
        ValueScriptTooLong, // `length` holds the size in bytes
        RuntimeInit,        // `detail` holds the engine's text
        ContextInit,        // `detail` holds the engine's text
        Prelude,            // `detail` holds the rendered error
        Evaluation,         // `detail` holds the rendered error
    };
    Code code;
    std::string detail;
    size_t length = 0;

    [[nodiscard]] std::string message() const;
};

// Runs one pre-request script (`response` absent) or post-response script
// (`response` present). Never fails as a whole: a failure is the outcome's
// `error`, and whatever the script logged, tested or set before it stays in
// the outcome. A limit of 0 ms counts as 1 ms.
[[nodiscard]] ScriptOutcome run(std::string const& script, Variables variables, ScriptRequest const& request,
    std::optional<ScriptResponse> const& response, uint64_t time_limit_ms);

// Evaluates one value expression against a copy of `variables` and returns
// its text: the empty text for undefined or null, else JavaScript's string
// conversion of the value.
[[nodiscard]] std::expected<std::string, ScriptError> eval_value(std::string const& expression,
    Variables const& variables, uint64_t time_limit_ms);

// The outcome of a run that failed before the script could start.
[[nodiscard]] ScriptOutcome error_outcome(State state, std::string message);

}
