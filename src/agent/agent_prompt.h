#pragma once

// Questions to the user about agents' write requests. While the write gate
// waits for the user's answer, its question is an open prompt in one
// process-wide table; the window lists the open prompts and answers one, and
// one installed listener hears every change so that the window never polls.
// Only the desktop application asks: a headless MCP server never prompts.

#include "codec/record.h"
#include "util/listener_slot.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quoll::agent_prompt {

// How long the write gate waits for an answer before it gives up.
inline constexpr std::chrono::milliseconds PROMPT_TIME_LIMIT { 60'000 };

// The user's reply; what each does is the write gate's business.
enum class Answer {
    Once,       // allow this time
    Session,    // allow this shape for the rest of the agent's connection
    Always,     // allow and remember an "always allow" rule
    Deny,       // refuse this time
    AlwaysDeny, // refuse and remember an "always refuse" rule
};

struct Prompt {
    uint64_t id = 0;    // set by `ask`; unique for the life of the process
    std::string client; // the agent's client name; empty when unknown
    std::string root;   // the workspace root
    std::string path;   // the request's path relative to the root
    std::string name;   // the saved request's name; empty when it could not be read
    std::optional<std::string> environment;
    std::string method;              // from the evaluation's preview
    std::string url;                 // from the preview
    std::optional<std::string> body; // from the preview
    std::map<std::string, std::string> overrides; // the agent's variable values for this run
    std::vector<std::string> secrets;             // labels of the secrets the request would send
    uint64_t expires_at_ms = 0;                   // set by `ask`: registration time plus the limit

    bool operator==(const Prompt&) const = default;
};

struct PromptError {
    enum class Code {
        NotWaiting,     // no open prompt has the id (timed out, withdrawn, answered, never existed)
        StoppedWaiting, // the prompt was open, but its waiting side ended before the answer arrived
    };

    Code code;

    [[nodiscard]] std::string message() const;
};

// Installs the one listener of the process for as long as the returned
// handle lives; while one is installed, a later call gets an empty handle. It is
// called with the open prompts, oldest first, after every change, while the
// table is locked: it must only hand the list on (the window posts it to its
// main loop) and never call back into this module.
[[nodiscard]] util::Subscription set_listener(std::function<void(const std::vector<Prompt>&)> listener);

// Copies of the open prompts, oldest (lowest id) first.
[[nodiscard]] std::vector<Prompt> list();

// Removes the prompt and hands the answer to its waiting request.
[[nodiscard]] std::expected<void, PromptError> answer(uint64_t id, Answer answer);

// Registers `prompt` (its `id` and `expires_at_ms` are overwritten), blocks
// the calling thread until it is answered, `limit` passes or `stop` is
// requested, and returns the answer, or nothing. However the wait ends,
// normally, by a stop request or by an exception, the prompt leaves the table
// before this returns. Callers run it as blocking work and connect the agent
// call's cancellation (the agent disconnecting) to `stop`.
[[nodiscard]] std::optional<Answer> ask(Prompt prompt, std::chrono::milliseconds limit, std::stop_token stop = {});

}

template <>
struct quoll::codec::Enum<quoll::agent_prompt::Answer> {
    using E = quoll::agent_prompt::Answer;
    static constexpr std::string_view name = "Answer";
    static constexpr std::array variants {
        std::pair { E::Once, std::string_view("once") },
        std::pair { E::Session, std::string_view("session") },
        std::pair { E::Always, std::string_view("always") },
        std::pair { E::Deny, std::string_view("deny") },
        std::pair { E::AlwaysDeny, std::string_view("alwaysDeny") },
    };
};

template <>
struct quoll::codec::Record<quoll::agent_prompt::Prompt> {
    using T = quoll::agent_prompt::Prompt;
    static constexpr std::string_view name = "Prompt";
    static constexpr auto fields = std::tuple {
        field("id", &T::id).required(),
        field("client", &T::client).required(),
        field("root", &T::root).required(),
        field("path", &T::path).required(),
        field("name", &T::name).required(),
        field("environment", &T::environment),
        field("method", &T::method).required(),
        field("url", &T::url).required(),
        field("body", &T::body),
        field("overrides", &T::overrides),
        field("secrets", &T::secrets),
        field("expiresAtMs", &T::expires_at_ms).required(),
    };
};
QUOLL_CODEC_DECLARE(quoll::agent_prompt::Prompt);
