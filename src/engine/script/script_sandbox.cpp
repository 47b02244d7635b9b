/*
 * Runs user JavaScript in an engine created for the call and packs what it left behind, or why it
 * failed, into a result. `run` passes a size check, creates the engine, installs natives that
 * write into a local `State`, then evaluates the request, the response, the prelude and the script
 * in that order. `eval_value` takes a similar path with a smaller size limit and returns text or a
 * typed error. The context keeps a bare pointer to the `State`, so the engine has to be destroyed
 * first.
 */
#include "engine/script/script_sandbox.h"

#include "codec/codec.h"
#include "engine/script/script_api.h"
#include "engine/script/script_engine_internal.h"

#include <utility>

namespace quoll::scripting {

std::string ScriptError::message() const
{
    switch (code) {
    case Code::ScriptTooLong:
        return "script too long (" + std::to_string(length) + " bytes; max " + std::to_string(MAX_SCRIPT_BYTES) + ")";
    case Code::ValueScriptTooLong:
        return "value script too long (" + std::to_string(length) + " bytes; max "
            + std::to_string(MAX_VALUE_SCRIPT_BYTES) + ")";
    case Code::RuntimeInit:
        return "failed to init JS runtime: " + detail;
    case Code::ContextInit:
        return "failed to init JS context: " + detail;
    case Code::Prelude:
        return "prelude error: " + detail;
    case Code::Evaluation:
        return detail;
    }
    // Reaching this point is undefined behaviour, so a new `Code` needs its own case above.
    std::unreachable();
}

ScriptOutcome error_outcome(State state, std::string message)
{
    return ScriptOutcome {
        std::move(state.logs),
        std::move(state.tests),
        std::move(message),
        std::move(state.variables),
        std::move(state.environment),
    };
}

// Empties `state` through the reference, so it has to be the last use of it; an absent `error`
// marks success.
static ScriptOutcome outcome_of(State& state, std::optional<std::string> error)
{
    return ScriptOutcome {
        std::move(state.logs),
        std::move(state.tests),
        std::move(error),
        std::move(state.variables),
        std::move(state.environment),
    };
}

static std::string request_json(ScriptRequest const& request)
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["method"] = request.method;
    object["url"] = request.url;
    return codec::dump_compact(object);
}

static std::string response_json(std::optional<ScriptResponse> const& response)
{
    // The text is pasted into an assignment, so an absent response becomes the JavaScript literal
    // and `__response` still exists as a global.
    if (!response)
        return "undefined";
    // Pairs in an array keep repeated names and their order: two `Set-Cookie` headers stay two
    // entries, where an object would hold one.
    nlohmann::ordered_json headers = nlohmann::ordered_json::array();
    for (auto const& [name, value] : response->headers)
        headers.push_back(nlohmann::ordered_json::array({ name, value }));
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["code"] = response->code;
    object["status"] = response->status;
    object["responseTime"] = response->response_time;
    object["body"] = response->body;
    object["headers"] = std::move(headers);
    // The compact writer replaces invalid UTF-8 and escapes what JSON needs;
    // JSON text is also a valid JavaScript expression.
    return codec::dump_compact(object);
}

// The set-up after the engine exists; the first failure ends it and becomes
// the run's error.
static std::optional<std::string> evaluate_run(Engine& engine, std::string const& script,
    ScriptRequest const& request, std::optional<ScriptResponse> const& response)
{
    // Both globals are set before the prelude runs, so it can already read them. A failure here
    // carries no "prelude error" prefix.
    if (auto error = engine.evaluate("globalThis.__request = " + request_json(request) + ";"))
        return error;
    if (auto error = engine.evaluate("globalThis.__response = " + response_json(response) + ";"))
        return error;
    if (auto error = engine.evaluate(std::string(script_prelude())))
        return ScriptError { ScriptError::Code::Prelude, std::move(*error) }.message();
    return engine.evaluate(script);
}

ScriptOutcome run(std::string const& script, Variables variables, ScriptRequest const& request,
    std::optional<ScriptResponse> const& response, uint64_t time_limit_ms)
{
    // The caller's variables move in before the first check, so even a refused script hands them
    // back. `recorded_bytes` stays 0, which leaves them uncharged.
    State state { {}, {}, std::move(variables), {} };
    // The limit is inclusive: 262144 bytes pass, 262145 are refused before an engine exists.
    if (script.size() > MAX_SCRIPT_BYTES)
        return error_outcome(std::move(state), ScriptError { ScriptError::Code::ScriptTooLong, {}, script.size() }.message());
    auto engine = Engine::create(time_limit_ms);
    if (!engine)
        return error_outcome(std::move(state), engine.error().message());
    install_run_natives((*engine)->context(), state);
    auto error = evaluate_run(**engine, script, request, response);
    // The engine goes before the state it points at is moved out.
    engine->reset();
    return outcome_of(state, std::move(error));
}

std::expected<std::string, ScriptError> eval_value(std::string const& expression, Variables const& variables,
    uint64_t time_limit_ms)
{
    if (expression.size() > MAX_VALUE_SCRIPT_BYTES)
        return std::unexpected(ScriptError { ScriptError::Code::ValueScriptTooLong, {}, expression.size() });
    // Declared before the engine, which points at it, so it is destroyed after.
    State state { {}, {}, variables, {} };
    // The deadline starts here, so the prelude and the expression share one time limit.
    auto engine = Engine::create(time_limit_ms);
    if (!engine)
        return std::unexpected(engine.error());
    install_value_natives((*engine)->context(), state);
    if (auto error = (*engine)->evaluate(std::string(value_prelude())))
        return std::unexpected(ScriptError { ScriptError::Code::Prelude, std::move(*error) });
    // An expression, not statements: a statement, a trailing semicolon or a
    // trailing line comment breaks the wrapper and fails to parse.
    auto value = (*engine)->evaluate_to_text("(function(){var __v=(" + expression
        + ");return (__v===undefined||__v===null)?'':String(__v);})()");
    if (!value)
        return std::unexpected(ScriptError { ScriptError::Code::Evaluation, std::move(value.error()) });
    // The wrapper has already made the result a string: `1 + 1` gives "2", `false` gives "false"
    // and `null` gives the empty text.
    return std::move(*value);
}

}
