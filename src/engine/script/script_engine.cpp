#include "engine/script/script_engine_internal.h"

#include "engine/script/script_values_internal.h"

#include <quickjs.h>

#include <algorithm>

namespace quoll::scripting {

// What the engine's constructors fail with: they report no text of their own,
// and running out of memory is the only way they fail.
static constexpr char const* ENGINE_ALLOCATION_FAILURE = "out of memory";

std::chrono::steady_clock::time_point deadline_after(uint64_t time_limit_ms)
{
    using Clock = std::chrono::steady_clock;
    auto const now = Clock::now();
    uint64_t const limit = std::max<uint64_t>(time_limit_ms, 1);
    auto const headroom = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
    if (limit >= static_cast<uint64_t>(headroom.count()))
        return Clock::time_point::max();
    return now + std::chrono::milliseconds(limit);
}

// Asked by the engine at its polling points; a yes makes the engine throw an
// error that no try/catch can hold, so a script cannot outlive its deadline.
static int is_past_deadline(JSRuntime*, void* opaque)
{
    auto const* deadline = static_cast<std::chrono::steady_clock::time_point const*>(opaque);
    return std::chrono::steady_clock::now() >= *deadline ? 1 : 0;
}

Engine::Engine(std::chrono::steady_clock::time_point deadline)
    : m_deadline(deadline)
{
}

Engine::~Engine()
{
    if (m_context)
        JS_FreeContext(m_context);
    if (m_runtime)
        JS_FreeRuntime(m_runtime);
}

std::expected<std::unique_ptr<Engine>, ScriptError> Engine::create(uint64_t time_limit_ms)
{
    std::unique_ptr<Engine> engine(new Engine(std::chrono::steady_clock::time_point {}));
    engine->m_runtime = JS_NewRuntime();
    if (!engine->m_runtime)
        return std::unexpected(ScriptError { ScriptError::Code::RuntimeInit, ENGINE_ALLOCATION_FAILURE });
    JS_SetMemoryLimit(engine->m_runtime, MEMORY_LIMIT_BYTES);
    // Atomics.wait would park the thread where the interrupt handler is never asked.
    JS_SetCanBlock(engine->m_runtime, false);
    engine->m_deadline = deadline_after(time_limit_ms);
    JS_SetInterruptHandler(engine->m_runtime, is_past_deadline, &engine->m_deadline);
    engine->m_context = JS_NewContext(engine->m_runtime);
    if (!engine->m_context)
        return std::unexpected(ScriptError { ScriptError::Code::ContextInit, ENGINE_ALLOCATION_FAILURE });
    return engine;
}

std::optional<std::string> Engine::evaluate(std::string const& code)
{
    // The engine reads one byte past the end: c_str() guarantees the terminator.
    JSValue result = JS_Eval(m_context, code.c_str(), code.size(), SCRIPT_NAME,
        JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_STRICT);
    if (JS_IsException(result))
        return render_exception(m_context);
    JS_FreeValue(m_context, result);
    return std::nullopt;
}

std::expected<std::string, std::string> Engine::evaluate_to_text(std::string const& code)
{
    JSValue result = JS_Eval(m_context, code.c_str(), code.size(), SCRIPT_NAME,
        JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_STRICT);
    if (JS_IsException(result))
        return std::unexpected(render_exception(m_context));
    auto text = to_text(m_context, result);
    JS_FreeValue(m_context, result);
    if (!text)
        return std::unexpected(render_exception(m_context));
    return std::move(*text);
}

}
