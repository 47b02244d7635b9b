#pragma once

// The machinery shared by the two sandbox entry points: one engine runtime
// and context with their memory limit and deadline, evaluation of code with
// the rendering of its failure, and the natives scripts call.

#include "engine/script/script_sandbox.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct JSRuntime;
struct JSContext;

namespace quoll::scripting {

// The name under which all code is compiled; the engine shows it in stack traces.
constexpr char const* SCRIPT_NAME = "eval_script";

// One runtime and one context, destroyed together. Not movable: the runtime's
// interrupt handler holds the address of the deadline.
class Engine {
public:
    // Creates the runtime, sets the memory limit, arms the deadline (which from
    // then on covers everything the engine does) and creates the context.
    [[nodiscard]] static std::expected<std::unique_ptr<Engine>, ScriptError> create(uint64_t time_limit_ms);
    ~Engine();
    Engine(Engine const&) = delete;
    Engine& operator=(Engine const&) = delete;

    [[nodiscard]] JSContext* context() const { return m_context; }

    // Evaluates global code in strict mode. Returns the rendered error of a
    // failure, nothing on success.
    [[nodiscard]] std::optional<std::string> evaluate(std::string const& code);
    // Evaluates global code whose completion value is a string and returns it,
    // or the rendered error.
    [[nodiscard]] std::expected<std::string, std::string> evaluate_to_text(std::string const& code);

    // The runtime's heap, counted by our own allocator so that a refusal is
    // known: when not even the error reporting it fits, the engine throws
    // null, and only this tells that apart from a script's own `throw null`.
    struct Heap {
        size_t used = 0;
        bool refused = false; // since the current evaluation began
    };

private:
    explicit Engine(std::chrono::steady_clock::time_point deadline);

    // The rendered error of a failed evaluation.
    [[nodiscard]] std::string render_failure();

    std::chrono::steady_clock::time_point m_deadline;
    Heap m_heap;
    JSRuntime* m_runtime = nullptr;
    JSContext* m_context = nullptr;
};

// The deadline a limit gives from now; 0 counts as 1 ms, and a limit beyond
// the clock's range never expires.
[[nodiscard]] std::chrono::steady_clock::time_point deadline_after(uint64_t time_limit_ms);

// Installs `__getVar`, `__setVar`, `__setEnv`, `__log` and `__recordTest`,
// all working on `state`, which must outlive the context.
void install_run_natives(JSContext* context, State& state);
// Installs `__guid` and `__getVar`, the latter reading `state.variables`.
void install_value_natives(JSContext* context, State& state);

}
