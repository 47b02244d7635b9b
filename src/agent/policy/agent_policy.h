#pragma once

// The user's standing decision about what AI agents may do with secrets and
// write requests: one file per user, "agent-policy.json" in the application
// data folder, shared by every workspace and by the window and headless MCP
// servers alike. Each secret binding names the origins a request carrying
// the secret may go to and the places in the request it may appear in.
//
// No copy is shared between callers: readers load a snapshot; writers go
// through `update`, which re-reads the file under a lock that other threads
// and processes honour, so that no change is lost between load and save.

#include "agent/agent_file_error.h"
#include "agent/agent_writes.h"
#include "agent/policy/origin_pattern.h"
#include "codec/record.h"

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quoll::agent_policy {

// Where in a request a secret is found. The declaration order sorts the uses
// of a request shape, so it is part of the shape hash.
enum class Placement {
    Auth,   // the authentication settings (an API key sent as a header too)
    Header, // a header name or value (a raw body's content type too)
    Query,  // the URL's query or a query parameter (an API key sent in the query too)
    Path,   // the URL's path
    Body,   // the body
    Tls,    // the TLS client settings
    Host,   // the URL's scheme and host: never allowed
};

// The placements of a binding whose stored form names none.
[[nodiscard]] std::vector<Placement> default_placements();

struct Binding {
    std::string label; // may be empty
    std::vector<OriginPattern> origins; // stored order kept
    std::vector<Placement> placements = default_placements();

    bool operator==(const Binding&) const = default;
};

// Whether a request carrying the bound secret may go to `target`: one of the
// binding's origin patterns matches it. A binding without origins allows
// nowhere.
[[nodiscard]] bool allows(const Binding& binding, const url::Url& target);

struct AgentPolicy {
    std::map<std::string, Binding> bindings; // by secret reference
    agent_writes::WriteSettings writes;
    agent_writes::WriteRules write_rules;

    // The policy in the file. Never fails: no data folder, or no file, gives
    // the empty policy. A file that exists but cannot be read or parsed also
    // reads as empty (with a line on standard error when its text does not
    // parse), except that its write settings are the fail-safe ones: every
    // write asks while the user can be asked and is refused when nobody can.
    [[nodiscard]] static AgentPolicy load();

    // Replaces the file with this policy under the file's lock. Prefer
    // `update`: a policy loaded earlier and saved now drops every change
    // made in between.
    [[nodiscard]] std::expected<void, agent::AgentFileError> save() const;

    bool operator==(const AgentPolicy&) const = default;
};

// Write settings that allow nothing without the user: what a policy file that
// cannot be read stands for until it is saved again.
[[nodiscard]] agent_writes::WriteSettings fail_safe_writes();

// "agent-policy.json" in the application data folder; none without one.
[[nodiscard]] std::optional<std::filesystem::path> policy_path();

// Load, change and save as one step against every other thread and process
// that updates the policy. `change` edits the freshly read policy and returns
// whether it changed anything; only then is the file written. A file that
// could not be read or parsed is renamed aside (".corrupt-" and the time in
// milliseconds) before the new one takes its name, never overwritten.
[[nodiscard]] std::expected<void, agent::AgentFileError> update(const std::function<bool(AgentPolicy&)>& change);

}

template <>
struct quoll::codec::Enum<quoll::agent_policy::Placement> {
    using E = quoll::agent_policy::Placement;
    static constexpr std::string_view name = "Placement";
    static constexpr std::array variants {
        std::pair { E::Auth, std::string_view("auth") },
        std::pair { E::Header, std::string_view("header") },
        std::pair { E::Query, std::string_view("query") },
        std::pair { E::Path, std::string_view("path") },
        std::pair { E::Body, std::string_view("body") },
        std::pair { E::Tls, std::string_view("tls") },
        std::pair { E::Host, std::string_view("host") },
    };
};

template <>
struct quoll::codec::Record<quoll::agent_policy::Binding> {
    using T = quoll::agent_policy::Binding;
    static constexpr std::string_view name = "Binding";
    static constexpr auto fields = std::tuple {
        field("label", &T::label).omit_when(if_empty),
        field("origins", &T::origins),
        field("placements", &T::placements),
    };
};
QUOLL_CODEC_DECLARE(quoll::agent_policy::Binding);

template <>
struct quoll::codec::Record<quoll::agent_policy::AgentPolicy> {
    using T = quoll::agent_policy::AgentPolicy;
    static constexpr std::string_view name = "AgentPolicy";
    static constexpr auto fields = std::tuple {
        field("bindings", &T::bindings),
        field("writes", &T::writes),
        field("writeRules", &T::write_rules).omit_when(if_empty),
    };
};
QUOLL_CODEC_DECLARE(quoll::agent_policy::AgentPolicy);
