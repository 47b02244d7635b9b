#pragma once

// The activity log of AI agents: every MCP tool call, every refusal because
// agent access is off, and the broker's connection events. One append-only
// JSON Lines file in the application data folder, written by the window and
// by any number of headless MCP servers; rotated to one previous file when
// it reaches 2 MiB. Inside the window each new entry also goes to one
// listener, which pushes it to the front end.

#include "agent/agent_file_error.h"
#include "codec/record.h"
#include "util/listener_slot.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quoll::agent_log {

// How the agent reached the MCP server: through the running application's
// broker, or the `mcp` command serving it alone.
enum class Transport {
    App,
    Headless,
};

enum class Outcome {
    Ok,
    Error,
    Denied,
};

struct AgentLogEntry {
    uint64_t ts_ms = 0; // milliseconds since the Unix epoch
    Transport transport = Transport::App;
    std::string client; // the agent's name
    std::string tool;   // the MCP tool, or "connect" / "disconnect"
    std::optional<std::string> path;   // the request or folder path argument
    std::optional<std::string> method; // of a sent request
    std::optional<std::string> url;    // final URL of a sent request
    std::optional<uint16_t> status;    // HTTP status of a sent request
    Outcome outcome = Outcome::Ok;
    std::optional<std::string> error; // error or refusal text
    uint64_t duration_ms = 0;
    uint64_t redacted_vars = 0;
    bool redacted_auth = false;
    bool redacted_tls = false;
    std::vector<std::string> secrets_sent; // names of the secrets sent
    bool needs_approval = false;
    std::optional<std::string> write_decision;
    std::vector<std::string> captured; // names of the values captured from the response
    std::optional<std::string> environment;

    bool operator==(const AgentLogEntry&) const = default;
};

// The current log and the one it was rotated into.
inline constexpr std::string_view LOG_FILE_NAME = "agent-log.jsonl";
inline constexpr std::string_view ROTATED_LOG_FILE_NAME = "agent-log.1.jsonl";
// A current log this large becomes the previous one before the next append,
// so a tail never reads more than two files of about 2 MiB.
inline constexpr std::uintmax_t ROTATE_AT_BYTES = 2'097'152;
// `url`, `error` and `path` are stored cut to this many bytes (on a character
// boundary) and "…": a log line stays small whatever an agent sends.
inline constexpr size_t MAX_TEXT_BYTES = 512;

// An entry stamped with the current time, carrying the four values and
// nothing else.
[[nodiscard]] AgentLogEntry new_entry(Transport transport, std::string client, std::string tool, Outcome outcome);

// Appends the entry (texts cut) as one line, then hands the uncut entry to
// the listener. Never fails towards the caller: a line that cannot be
// written costs that entry and one "agent log: …" line on standard error.
// Without a data folder nothing is written, but the listener still hears it.
void record(const AgentLogEntry& entry);

// Records outcome "denied" with the error "Agent access is off".
void record_denied(Transport transport, std::string client, std::string tool);

// At most `count` entries, newest first: the current file's, then the
// previous file's. Lines that do not read as entries are skipped; a line
// that is not UTF-8 ends the reading of its file.
[[nodiscard]] std::vector<AgentLogEntry> tail(size_t count);

// Deletes both files; a missing file is no error.
[[nodiscard]] std::expected<void, agent::AgentFileError> clear();

// Installs the one listener of the process for as long as the returned
// handle lives; while one is installed, a later call gets an empty handle.
// It is called on the recording thread, after the append, and must not record.
[[nodiscard]] util::Subscription set_listener(std::function<void(const AgentLogEntry&)> listener);

}

template <>
struct quoll::codec::Enum<quoll::agent_log::Transport> {
    using E = quoll::agent_log::Transport;
    static constexpr std::string_view name = "Transport";
    static constexpr std::array variants {
        std::pair { E::App, std::string_view("app") },
        std::pair { E::Headless, std::string_view("headless") },
    };
};

template <>
struct quoll::codec::Enum<quoll::agent_log::Outcome> {
    using E = quoll::agent_log::Outcome;
    static constexpr std::string_view name = "Outcome";
    static constexpr std::array variants {
        std::pair { E::Ok, std::string_view("ok") },
        std::pair { E::Error, std::string_view("error") },
        std::pair { E::Denied, std::string_view("denied") },
    };
};

template <>
struct quoll::codec::Record<quoll::agent_log::AgentLogEntry> {
    using T = quoll::agent_log::AgentLogEntry;
    static constexpr std::string_view name = "AgentLogEntry";
    static constexpr auto fields = std::tuple {
        field("tsMs", &T::ts_ms).required(),
        field("transport", &T::transport).required(),
        field("client", &T::client).required(),
        field("tool", &T::tool).required(),
        field("path", &T::path).omit_when(if_absent),
        field("method", &T::method).omit_when(if_absent),
        field("url", &T::url).omit_when(if_absent),
        field("status", &T::status).omit_when(if_absent),
        field("outcome", &T::outcome).required(),
        field("error", &T::error).omit_when(if_absent),
        field("durationMs", &T::duration_ms).required(),
        field("redactedVars", &T::redacted_vars),
        field("redactedAuth", &T::redacted_auth),
        field("redactedTls", &T::redacted_tls),
        field("secretsSent", &T::secrets_sent).omit_when(if_empty),
        field("needsApproval", &T::needs_approval),
        field("writeDecision", &T::write_decision).omit_when(if_absent),
        field("captured", &T::captured).omit_when(if_empty),
        field("environment", &T::environment).omit_when(if_absent),
    };
};
QUOLL_CODEC_DECLARE(quoll::agent_log::AgentLogEntry);
