#pragma once

// One row of the command table, made from the typed function that is the
// command's body. The body's parameters say everything the dispatcher needs:
// a parameter of a shared object's type (`workspace::WorkspaceGuard&`,
// `const AppHandle&`, ...) is handed over from the services; every other
// parameter is a keyed argument, read from the argument body under the key
// the row gives it, in parameter order, by the record codec's JSON reader.
// The body's result becomes the answer: a value is written as JSON, a
// `std::expected` error as its `message()` (or its text), `void` as null.

#include "codec/arguments.h"
#include "codec/codec.h"
#include "commands/dispatch.h"
#include "commands/services.h"
#include "util/error_code.h"

#include <array>
#include <cassert>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quoll::commands {

enum class Mode : uint8_t {
    Immediate, // inside the dispatch call, on the caller's (event-loop) thread
    Task,      // as a task on the runtime; dispatch returns at once
};

// Where the body runs, within what the mode allows.
enum class Runs : uint8_t {
    Inline,         // immediate: on the calling thread; task: on a worker
    Blocking,       // task: on a blocking thread (files, keyring, scripts, the network)
    KeyringBounded, // immediate: on a blocking thread while the caller waits at most `Services::keyring_wait`
};

enum class SharedObject : uint8_t {
    WorkspaceGuard,
    LaunchPath,
    ScriptTrust,
    ScriptSecrets,
    McpTrust,
    Terms,
    AppHandle,
};

[[nodiscard]] std::string_view shared_object_name(SharedObject object);

struct ArgumentInfo {
    std::string_view key;
    std::string type; // as the golden list writes it: "text", "optional bool", "list of Variable", ...
};

struct Row;
using RowRunner = Answer (*)(const Row& row, const Body& body, const Services& services);

struct Row {
    std::string_view name;
    Mode mode = Mode::Immediate;
    Runs runs = Runs::Inline;
    std::vector<ArgumentInfo> arguments;
    std::vector<SharedObject> shared;
    RowRunner run = nullptr;
};

// Every row, in the order the table lists them.
[[nodiscard]] const std::vector<Row>& rows();

// The row named exactly `name` (bytes compared, nothing trimmed or folded), or null.
[[nodiscard]] const Row* find_row(std::string_view name);

// Takes the call and runs it as the row says; what `dispatch` does once it
// found the row. `row` must outlive the call.
void run_call(const Row& row, Call&& call, const Services& services);

// The argument body of one call, parsed once, when the first argument is read.
class ArgumentBody {
public:
    explicit ArgumentBody(const Body& body)
        : m_body(body)
    {
    }

    // The member under `key`, or null when there is none (also when the body
    // is not an object). Fails with the reason when the body is raw bytes or
    // not JSON.
    [[nodiscard]] std::expected<const codec::Node*, std::string> member(std::string_view key, std::string_view command);

private:
    const Body& m_body;
    bool m_parsed = false;
    std::optional<codec::Node> m_root;
    std::string m_parse_error;
};

// The argument under `key`, read as the argument codec reads every command's.
template <class T>
std::expected<T, std::string> read_argument(ArgumentBody& body, std::string_view key, std::string_view command)
{
    auto member = body.member(key, command);
    if (!member)
        return std::unexpected(codec::invalid_args(key, command, member.error()));
    return codec::read_argument_member<T>(*member, key, command);
}

// How each shared object is recognised among a body's parameters and found
// among the services.
template <class P> struct SharedSlot {
    static constexpr bool IS_SHARED = false;
};

// A shared object the services hold behind the pointer `MEMBER`.
template <class T, SharedObject OBJECT, T* Services::*MEMBER> struct RegisteredSlot {
    static constexpr bool IS_SHARED = true;
    static constexpr SharedObject KIND = OBJECT;
    static bool registered(const Services& services) { return services.*MEMBER; }
    static T& fetch(const Services& services) { return *(services.*MEMBER); }
};

template <> struct SharedSlot<workspace::WorkspaceGuard&>
    : RegisteredSlot<workspace::WorkspaceGuard, SharedObject::WorkspaceGuard, &Services::guard> { };
template <> struct SharedSlot<launch::LaunchPath&>
    : RegisteredSlot<launch::LaunchPath, SharedObject::LaunchPath, &Services::launch_path> { };
template <> struct SharedSlot<script_trust::ScriptTrust&>
    : RegisteredSlot<script_trust::ScriptTrust, SharedObject::ScriptTrust, &Services::script_trust> { };
template <> struct SharedSlot<script_secrets::ScriptSecrets&>
    : RegisteredSlot<script_secrets::ScriptSecrets, SharedObject::ScriptSecrets, &Services::script_secrets> { };
template <> struct SharedSlot<mcp_trust::McpTrust&>
    : RegisteredSlot<mcp_trust::McpTrust, SharedObject::McpTrust, &Services::mcp_trust> { };
template <> struct SharedSlot<terms::Terms&> : RegisteredSlot<terms::Terms, SharedObject::Terms, &Services::terms> { };

template <> struct SharedSlot<const AppHandle&> {
    static constexpr bool IS_SHARED = true;
    static constexpr SharedObject KIND = SharedObject::AppHandle;
    static bool registered(const Services& services) { return services.events && services.opener && services.dialogs; }
    static AppHandle fetch(const Services& services) { return { *services.events, *services.opener, *services.dialogs }; }
};

// The type of an argument as the golden list writes it.
template <class T>
std::string argument_type_name()
{
    if constexpr (std::is_same_v<T, std::string>)
        return "text";
    else if constexpr (std::is_same_v<T, bool>)
        return "bool";
    else if constexpr (std::is_same_v<T, uint64_t>)
        return "integer";
    else if constexpr (codec::IsOptional<T>::value)
        return "optional " + argument_type_name<typename T::value_type>();
    else if constexpr (codec::IsVector<T>::value) {
        if constexpr (codec::IsVector<typename T::value_type>::value)
            return "list of lists of " + argument_type_name<typename T::value_type::value_type>();
        else
            return "list of " + argument_type_name<typename T::value_type>();
    }
    else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>)
        return "map of text";
    else if constexpr (codec::IsRecord<T>)
        return std::string(codec::Record<T>::name);
    else if constexpr (codec::IsUnion<T>)
        return std::string(codec::Union<T>::name);
    else if constexpr (codec::IsEnum<T>)
        return std::string(codec::Enum<T>::name);
    else
        static_assert(codec::ALWAYS_FALSE<T>, "no argument type name for this type");
}

template <class E>
std::string error_text(const E& error)
{
    if constexpr (std::is_convertible_v<const E&, std::string_view>)
        return std::string(error);
    else
        return error.message();
}

// A module's error answers with its text and its code; an error that wraps
// another names the code itself (`code_name`); a plain text has no code.
template <class E>
Answer error_answer_of(const E& error)
{
    if constexpr (requires { { error.code_name() } -> std::convertible_to<std::optional<std::string>>; })
        return error_answer(error_text(error), error.code_name());
    else if constexpr (util::CodedError<E>)
        return error_answer(error_text(error), util::error_code(error));
    else
        return error_answer(error_text(error));
}

template <class T>
Answer value_answer(const T& value)
{
    return { true, codec::dump_compact(codec::write_value(value)) };
}

inline Answer null_answer()
{
    return { true, "null" };
}

template <class R>
Answer to_answer(R&& result)
{
    using Result = std::remove_cvref_t<R>;
    if constexpr (std::is_same_v<Result, Answer>) {
        return std::forward<R>(result);
    } else if constexpr (requires { typename Result::error_type; typename Result::value_type; }) {
        if (!result)
            return error_answer_of(result.error());
        if constexpr (std::is_void_v<typename Result::value_type>)
            return null_answer();
        else
            return value_answer(*result);
    } else {
        return value_answer(result);
    }
}

template <class F> struct BodySignature;
template <class R, class... P> struct BodySignature<R (*)(P...)> {
    using Result = R;
    using Params = std::tuple<P...>;
};

template <class P>
using ArgumentSlot = std::conditional_t<SharedSlot<P>::IS_SHARED, std::monostate, std::remove_cvref_t<P>>;

// For each parameter, its place among the keyed arguments (SIZE_MAX for a shared object).
template <class... P>
constexpr std::array<size_t, sizeof...(P)> argument_positions()
{
    std::array<size_t, sizeof...(P)> positions {};
    size_t next = 0;
    size_t index = 0;
    ((positions[index++] = SharedSlot<P>::IS_SHARED ? std::numeric_limits<size_t>::max() : next++), ...);
    return positions;
}

template <auto BODY, class... P, size_t... I>
Answer run_body(const Row& row, const Body& body, const Services& services, std::index_sequence<I...>)
{
    using Params = std::tuple<P...>;
    constexpr auto POSITIONS = argument_positions<P...>();

    // Shared objects first: a call that cannot run reads none of its arguments.
    std::optional<SharedObject> unregistered;
    [[maybe_unused]] auto check = [&]<size_t J>() {
        using Param = std::tuple_element_t<J, Params>;
        if constexpr (SharedSlot<Param>::IS_SHARED)
            if (!unregistered && !SharedSlot<Param>::registered(services))
                unregistered = SharedSlot<Param>::KIND;
    };
    (check.template operator()<I>(), ...);
    if (unregistered)
        return error_answer("command " + std::string(row.name) + " needs the shared object "
            + std::string(shared_object_name(*unregistered)) + ", which is not registered");

    // Then the keyed arguments, in table order; the first failure ends the call.
    ArgumentBody arguments(body);
    std::tuple<ArgumentSlot<P>...> values;
    std::optional<std::string> failure;
    [[maybe_unused]] auto read = [&]<size_t J>() {
        using Param = std::tuple_element_t<J, Params>;
        if constexpr (!SharedSlot<Param>::IS_SHARED) {
            if (failure)
                return;
            auto value = read_argument<std::remove_cvref_t<Param>>(arguments, row.arguments[POSITIONS[J]].key, row.name);
            if (!value)
                failure = std::move(value.error());
            else
                std::get<J>(values) = std::move(*value);
        }
    };
    (read.template operator()<I>(), ...);
    if (failure)
        return error_answer(*failure);

    [[maybe_unused]] auto pass = [&]<size_t J>() -> decltype(auto) {
        using Param = std::tuple_element_t<J, Params>;
        if constexpr (SharedSlot<Param>::IS_SHARED)
            return SharedSlot<Param>::fetch(services);
        else
            return std::move(std::get<J>(values));
    };
    using Result = typename BodySignature<decltype(BODY)>::Result;
    if constexpr (std::is_void_v<Result>) {
        BODY(pass.template operator()<I>()...);
        return null_answer();
    } else {
        return to_answer(BODY(pass.template operator()<I>()...));
    }
}

template <auto BODY>
Answer run_row(const Row& row, const Body& body, const Services& services)
{
    return [&]<class... P>(std::type_identity<std::tuple<P...>>) {
        return run_body<BODY, P...>(row, body, services, std::index_sequence_for<P...> {});
    }(std::type_identity<typename BodySignature<decltype(BODY)>::Params> {});
}

// A row for `BODY`, whose keyed parameters take `keys` in order.
template <auto BODY>
Row row(std::string_view name, Mode mode, std::initializer_list<std::string_view> keys, Runs runs = Runs::Inline)
{
    assert((mode == Mode::Task || runs != Runs::Blocking) && "only a task runs on a blocking thread of its own");
    assert((mode == Mode::Immediate || runs != Runs::KeyringBounded) && "a task never holds the caller");
    Row made { name, mode, runs, {}, {}, &run_row<BODY> };
    auto key = keys.begin();
    [&]<class... P>(std::type_identity<std::tuple<P...>>) {
        [[maybe_unused]] auto describe = [&]<class Param>(std::type_identity<Param>) {
            if constexpr (SharedSlot<Param>::IS_SHARED) {
                made.shared.push_back(SharedSlot<Param>::KIND);
            } else {
                assert(key != keys.end() && "one key for every keyed parameter");
                made.arguments.push_back({ *key++, argument_type_name<std::remove_cvref_t<Param>>() });
            }
        };
        (describe(std::type_identity<P> {}), ...);
    }(std::type_identity<typename BodySignature<decltype(BODY)>::Params> {});
    assert(key == keys.end() && "one keyed parameter for every key");
    return made;
}

}
