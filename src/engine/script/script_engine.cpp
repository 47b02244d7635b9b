#include "engine/script/script_engine_internal.h"

#include "engine/script/script_values_internal.h"

#include <quickjs.h>

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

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

// What a failure renders as when the engine ran out of memory so far that it
// could not build the error itself: the text its own error would have given.
static constexpr char const* OUT_OF_MEMORY_RENDERING = "Error: out of memory\n";

// The allocator of every runtime: the system's, held to MEMORY_LIMIT_BYTES.
// The engine's own limit is left unset, since its refusals happen before an
// allocator hears of them.
static bool admits(Engine::Heap& heap, size_t size)
{
    if (size <= MEMORY_LIMIT_BYTES - std::min(heap.used, MEMORY_LIMIT_BYTES))
        return true;
    heap.refused = true;
    return false;
}

static size_t usable_size(void const* pointer)
{
    return pointer ? ::malloc_usable_size(const_cast<void*>(pointer)) : 0;
}

static void* heap_malloc(void* opaque, size_t size)
{
    auto& heap = *static_cast<Engine::Heap*>(opaque);
    if (!admits(heap, size))
        return nullptr;
    void* pointer = std::malloc(size);
    heap.used += usable_size(pointer);
    return pointer;
}

static void* heap_calloc(void* opaque, size_t count, size_t size)
{
    auto& heap = *static_cast<Engine::Heap*>(opaque);
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    if (!admits(heap, count * size))
        return nullptr;
    void* pointer = std::calloc(count, size);
    heap.used += usable_size(pointer);
    return pointer;
}

static void heap_free(void* opaque, void* pointer)
{
    auto& heap = *static_cast<Engine::Heap*>(opaque);
    heap.used -= std::min(heap.used, usable_size(pointer));
    std::free(pointer);
}

// The engine frees a block itself when asked for zero bytes and allocates
// anew for a null block, so neither reaches here.
static void* heap_realloc(void* opaque, void* pointer, size_t size)
{
    auto& heap = *static_cast<Engine::Heap*>(opaque);
    size_t old_size = usable_size(pointer);
    if (size > old_size && !admits(heap, size - old_size))
        return nullptr;
    void* moved = std::realloc(pointer, size);
    if (!moved)
        return nullptr;
    heap.used = heap.used - std::min(heap.used, old_size) + usable_size(moved);
    return moved;
}

static constexpr JSMallocFunctions HEAP_FUNCTIONS { heap_calloc, heap_malloc, heap_free, heap_realloc, usable_size };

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
    engine->m_runtime = JS_NewRuntime2(&HEAP_FUNCTIONS, &engine->m_heap);
    if (!engine->m_runtime)
        return std::unexpected(ScriptError { ScriptError::Code::RuntimeInit, ENGINE_ALLOCATION_FAILURE });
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
    m_heap.refused = false;
    JSValue result = JS_Eval(m_context, code.c_str(), code.size(), SCRIPT_NAME,
        JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_STRICT);
    if (JS_IsException(result))
        return render_failure();
    JS_FreeValue(m_context, result);
    return std::nullopt;
}

std::expected<std::string, std::string> Engine::evaluate_to_text(std::string const& code)
{
    m_heap.refused = false;
    JSValue result = JS_Eval(m_context, code.c_str(), code.size(), SCRIPT_NAME,
        JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_STRICT);
    if (JS_IsException(result))
        return std::unexpected(render_failure());
    auto text = to_text(m_context, result);
    JS_FreeValue(m_context, result);
    if (!text)
        return std::unexpected(render_failure());
    return std::move(*text);
}

std::string Engine::render_failure()
{
    JSValue exception = JS_GetException(m_context);
    if (JS_IsNull(exception) && m_heap.refused)
        return OUT_OF_MEMORY_RENDERING;
    JS_Throw(m_context, exception);
    return render_exception(m_context);
}

}
