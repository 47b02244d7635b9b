#pragma once

// The command dispatcher: the one way the front end reaches the core. A call
// names a command and carries one argument body; it gets exactly one answer,
// a JSON value or an error text. The dispatcher finds the command by its
// exact name, reads its arguments in the order the table declares them, hands
// it the shared objects it names, and runs it either at once, on the calling
// (event-loop) thread, or as a task on the process-wide runtime.

#include "commands/services.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quoll::commands {

// The argument body of a call: JSON text (from the front end, always an
// object whose members are the arguments) or raw bytes.
struct Body {
    enum class Kind {
        Json,
        Bytes,
    };
    Kind kind = Kind::Json;
    std::string data;

    [[nodiscard]] static Body json(std::string text) { return { Kind::Json, std::move(text) }; }
    [[nodiscard]] static Body bytes(std::string data) { return { Kind::Bytes, std::move(data) }; }
};

// One answer. `json` is the command's value as JSON text when `ok`, otherwise
// the error's text as a JSON string. A failure that a module's error made
// carries that error's code, "<module>.<Name>" (see util/error_code.h), for
// the front end to branch on; the text stays what the user reads.
struct Answer {
    bool ok = false;
    std::string json;
    std::optional<std::string> code;

    bool operator==(const Answer&) const = default;
};

// The answer as the page receives it: {"ok":…,"value":…}, with "code" after
// them only when the answer carries one. `value` is the answer's JSON as it is.
[[nodiscard]] std::string page_envelope(const Answer& answer);

// Carries the answer back to the caller; called exactly once per handled
// call, on whichever thread the command ends on.
using Reply = std::move_only_function<void(Answer)>;

struct Call {
    std::string name;
    Body body;
    Reply reply;
};

// Looks `call.name` up byte for byte. Not in the table: returns false and
// leaves `call` untouched, for the caller to answer with `not_found`.
// Otherwise takes the call and returns true: an immediate command has been
// answered when this returns, a task command will be answered from its task,
// in the order tasks finish. Every taken call is answered, also when its body
// throws.
bool dispatch(Call&& call, const Services& services);

// The answer the shell gives a call the dispatcher did not take:
// "Command {} not found" with the name as called.
[[nodiscard]] Answer not_found(std::string_view name);

// The error answer holding `text` as a JSON string, with the error's code
// when it has one.
[[nodiscard]] Answer error_answer(std::string_view text, std::optional<std::string> code = std::nullopt);

// Runs one call through `dispatch` exactly as the window does and waits for
// its answer; a name the dispatcher does not take gets `not_found`. For tests
// and other callers without an event loop.
[[nodiscard]] Answer invoke(std::string_view name, const nlohmann::json& arguments, const Services& services);
[[nodiscard]] Answer invoke(std::string_view name, Body body, const Services& services);

}
