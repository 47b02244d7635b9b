// The only doors from a script to the host. Each native checks its arguments'
// types exactly: a script that passes a number where a name belongs gets a
// type error and nothing is recorded.

#include "engine/script/script_engine_internal.h"

#include "engine/script/script_values_internal.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdio>

namespace quoll::scripting {

static State& state_of(JSContext* context)
{
    return *static_cast<State*>(JS_GetContextOpaque(context));
}

// The argument's text, or nothing with a type error pending.
static std::optional<std::string> string_argument(JSContext* context, JSValueConst value,
    char const* function, int position)
{
    if (!JS_IsString(value)) {
        JS_ThrowTypeError(context, "%s: argument %d is not a string", function, position);
        return std::nullopt;
    }
    return to_text(context, value);
}

// Charges `added` bytes to the run's record, releasing `released` bytes it no
// longer holds. A run over its budget gets the engine's own out-of-memory
// error, as if the record lived in its heap.
[[nodiscard]] static bool charge(JSContext* context, size_t added, size_t released = 0)
{
    State& state = state_of(context);
    size_t const kept = state.recorded_bytes - std::min(released, state.recorded_bytes);
    if (added > MAX_RECORDED_BYTES - std::min(kept, MAX_RECORDED_BYTES)) {
        JS_ThrowOutOfMemory(context);
        return false;
    }
    state.recorded_bytes = kept + added;
    return true;
}

// The bytes an entry of `map` under `name` takes now, 0 when there is none.
static size_t entry_size(Variables const& map, std::string const& name)
{
    auto found = map.find(name);
    return found == map.end() ? 0 : found->first.size() + found->second.size();
}

static JSValue new_string(JSContext* context, std::string const& text)
{
    return JS_NewStringLen(context, text.data(), text.size());
}

static JSValue get_var(JSContext* context, JSValueConst, int, JSValueConst* argv)
{
    auto name = string_argument(context, argv[0], "__getVar", 1);
    if (!name)
        return JS_EXCEPTION;
    auto const& variables = state_of(context).variables;
    auto found = variables.find(*name);
    if (found == variables.end())
        return JS_UNDEFINED;
    return new_string(context, found->second);
}

static JSValue set_var(JSContext* context, JSValueConst, int, JSValueConst* argv)
{
    auto name = string_argument(context, argv[0], "__setVar", 1);
    if (!name)
        return JS_EXCEPTION;
    auto value = string_argument(context, argv[1], "__setVar", 2);
    if (!value)
        return JS_EXCEPTION;
    Variables& variables = state_of(context).variables;
    if (!charge(context, name->size() + value->size(), entry_size(variables, *name)))
        return JS_EXCEPTION;
    variables.insert_or_assign(std::move(*name), std::move(*value));
    return JS_UNDEFINED;
}

static JSValue set_env(JSContext* context, JSValueConst, int, JSValueConst* argv)
{
    auto name = string_argument(context, argv[0], "__setEnv", 1);
    if (!name)
        return JS_EXCEPTION;
    auto value = string_argument(context, argv[1], "__setEnv", 2);
    if (!value)
        return JS_EXCEPTION;
    // The value is visible to the rest of the run at once, and reported as an
    // environment change.
    State& state = state_of(context);
    size_t const entry = name->size() + value->size();
    if (!charge(context, 2 * entry, entry_size(state.variables, *name) + entry_size(state.environment, *name)))
        return JS_EXCEPTION;
    state.variables.insert_or_assign(*name, *value);
    state.environment.insert_or_assign(std::move(*name), std::move(*value));
    return JS_UNDEFINED;
}

static JSValue log_line(JSContext* context, JSValueConst, int, JSValueConst* argv)
{
    auto line = string_argument(context, argv[0], "__log", 1);
    if (!line)
        return JS_EXCEPTION;
    if (!charge(context, line->size()))
        return JS_EXCEPTION;
    state_of(context).logs.push_back(std::move(*line));
    return JS_UNDEFINED;
}

static JSValue record_test(JSContext* context, JSValueConst, int, JSValueConst* argv)
{
    auto name = string_argument(context, argv[0], "__recordTest", 1);
    if (!name)
        return JS_EXCEPTION;
    if (!JS_IsBool(argv[1]))
        return JS_ThrowTypeError(context, "__recordTest: argument 2 is not a boolean");
    bool const passed = JS_VALUE_GET_BOOL(argv[1]) != 0;
    std::optional<std::string> error;
    if (!JS_IsNull(argv[2]) && !JS_IsUndefined(argv[2])) {
        error = string_argument(context, argv[2], "__recordTest", 3);
        if (!error)
            return JS_EXCEPTION;
    }
    if (!charge(context, name->size() + (error ? error->size() : 0)))
        return JS_EXCEPTION;
    state_of(context).tests.push_back(model::TestResult { std::move(*name), passed, std::move(error) });
    return JS_UNDEFINED;
}

// RFC 9562 §5.4: 122 random bits, the version nibble 4 and the variant bits 10.
static JSValue new_guid(JSContext* context, JSValueConst, int, JSValueConst*)
{
    std::array<unsigned char, 16> bytes {};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return JS_ThrowInternalError(context, "the random source failed");
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return new_string(context, text);
}

// A failure to install is left alone: the script fails when it calls the
// missing function, which says more than a set-up error would.
static void install(JSContext* context, JSValueConst global, char const* name, JSCFunction* function, int length)
{
    JSValue value = JS_NewCFunction(context, function, name, length);
    if (JS_IsException(value)) {
        JS_FreeValue(context, JS_GetException(context));
        return;
    }
    if (JS_SetPropertyStr(context, global, name, value) < 0)
        JS_FreeValue(context, JS_GetException(context));
}

void install_run_natives(JSContext* context, State& state)
{
    JS_SetContextOpaque(context, &state);
    JSValue global = JS_GetGlobalObject(context);
    // The declared lengths make the engine pad missing arguments with undefined.
    install(context, global, "__getVar", get_var, 1);
    install(context, global, "__setVar", set_var, 2);
    install(context, global, "__setEnv", set_env, 2);
    install(context, global, "__log", log_line, 1);
    install(context, global, "__recordTest", record_test, 3);
    JS_FreeValue(context, global);
}

void install_value_natives(JSContext* context, State& state)
{
    JS_SetContextOpaque(context, &state);
    JSValue global = JS_GetGlobalObject(context);
    install(context, global, "__guid", new_guid, 0);
    install(context, global, "__getVar", get_var, 1);
    JS_FreeValue(context, global);
}

}
