#pragma once

// Agent requests waiting for the user's approval. When an evaluation finds
// that a request may not use its secrets, or save values from its response,
// yet, the MCP server sends it without them and records it here; the window
// lists the queue with the secret grants that approving would add to the
// agent policy, and approves or dismisses. Approving binds the grants'
// origins and placements, files the request's shape in the approval ledger
// and removes the entry, so that the agent's next try passes. One installed
// listener hears every change. Nothing here is persisted.

#include "agent/agent_file_error.h"
#include "agent/policy/agent_policy.h"
#include "agent/policy/origin_pattern.h"
#include "agent/policy/policy_check.h"
#include "agent/policy/secret_use.h"
#include "codec/record.h"
#include "model/agent_output.h"
#include "url/url.h"
#include "util/listener_slot.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::agent_pending {

// The queue keeps the most recently seen requests; older ones make room.
inline constexpr size_t MAX_PENDING = 50;

// One secret permission that approving would add.
struct Grant {
    std::string reference;
    std::string label;
    std::string origin; // the target origin, as `agent_policy::origin_of` writes it
    agent_policy::Placement placement = agent_policy::Placement::Auth; // never Host
    bool risky = false; // the secret does not yet travel in this placement

    bool operator==(const Grant&) const = default;
};

struct PendingApproval {
    std::string hash; // the shape hash; the queue's key
    std::string root;
    std::string path; // relative to the root
    std::string name;
    std::optional<std::string> environment;
    std::string method; // ASCII upper-cased
    std::string url;    // as written in the saved file, placeholders kept
    std::string target; // the target origin
    std::vector<agent_policy::SecretUse> uses;
    std::vector<Grant> grants;
    std::vector<std::string> captures; // capture labels
    std::optional<std::string> blocked; // why this can never be approved
    uint64_t first_seen_ms = 0;
    uint64_t last_seen_ms = 0;
    uint32_t attempts = 1;

    bool operator==(const PendingApproval&) const = default;
};

// What the MCP server knows of one blocked request when it records it.
struct BlockedRequest {
    std::string root;
    std::string path;   // relative to the root
    std::string name;   // from the saved file
    std::string method; // from the saved file
    std::string url;    // from the saved file
    std::optional<std::string> environment;
    url::Url target; // the evaluation's parsed target
    std::string shape_hash;
    std::vector<agent_policy::SecretUse> uses;
    std::vector<model::Capture> captures;
    std::vector<agent_policy::Violation> violations;
};

struct PendingError {
    enum class Code {
        NotWaiting,        // no entry has the hash
        Blocked,           // the entry can never be approved: `detail` says why
        RiskyNotConfirmed, // a risky grant and no confirmation
        BadOrigin,         // a grant's origin is no origin pattern: `detail` is the parse error
        PolicyNotSaved,    // `file`
        ApprovalsNotSaved, // `file`
    };

    Code code;
    std::string detail;
    agent::AgentFileError file {};

    [[nodiscard]] std::string message() const;
};

// The grants each use needs for `target`: none for the host placement, nor
// for a use whose binding already allows the target and the placement. A
// placement outside the binding's (or, unbound, outside the default ones)
// is risky: servers often echo such places back. Repeats are dropped.
[[nodiscard]] std::vector<Grant> grants_for(const std::map<std::string, agent_policy::Binding>& bindings,
    const std::vector<agent_policy::SecretUse>& uses, const url::Url& target);

// Adds or refreshes the request's entry, then evicts the least recently seen
// entries beyond MAX_PENDING. Nothing is recorded without violations. True
// when the queue holds the request's hash afterwards.
bool record(const BlockedRequest& request, const agent_policy::AgentPolicy& policy);

// The entries, most recently seen first (ties in hash order).
[[nodiscard]] std::vector<PendingApproval> sorted(const std::map<std::string, PendingApproval>& queue);
[[nodiscard]] std::vector<PendingApproval> list();

// Adds the entry's grants to the agent policy, its shape to the approval
// ledger (under its root), and removes it. Risky grants need `accept_risky`.
// When the ledger cannot be saved the policy keeps its new grants and the
// entry stays queued.
[[nodiscard]] std::expected<void, PendingError> approve(std::string_view hash, bool accept_risky);

// Removes the entry; an unknown hash is no error and tells nobody.
void dismiss(std::string_view hash);

// Installs the one listener of the process for as long as the returned
// handle lives; while one is installed, a later call gets an empty handle. It is
// called with `list()` after every change, while the queue is locked: it must
// only hand the list on and never call back into this module.
[[nodiscard]] util::Subscription set_listener(std::function<void(const std::vector<PendingApproval>&)> listener);

}

template <>
struct quoll::codec::Record<quoll::agent_pending::Grant> {
    using T = quoll::agent_pending::Grant;
    static constexpr std::string_view name = "Grant";
    static constexpr auto fields = std::tuple {
        field("reference", &T::reference).required(),
        field("label", &T::label).required(),
        field("origin", &T::origin).required(),
        field("placement", &T::placement).required(),
        field("risky", &T::risky).required(),
    };
};
QUOLL_CODEC_DECLARE(quoll::agent_pending::Grant);

template <>
struct quoll::codec::Record<quoll::agent_pending::PendingApproval> {
    using T = quoll::agent_pending::PendingApproval;
    static constexpr std::string_view name = "PendingApproval";
    static constexpr auto fields = std::tuple {
        field("hash", &T::hash).required(),
        field("root", &T::root).required(),
        field("path", &T::path).required(),
        field("name", &T::name).required(),
        field("environment", &T::environment),
        field("method", &T::method).required(),
        field("url", &T::url).required(),
        field("target", &T::target).required(),
        field("uses", &T::uses),
        field("grants", &T::grants),
        field("captures", &T::captures),
        field("blocked", &T::blocked).omit_when(if_absent),
        field("firstSeenMs", &T::first_seen_ms).required(),
        field("lastSeenMs", &T::last_seen_ms).required(),
        field("attempts", &T::attempts).required(),
    };
};
QUOLL_CODEC_DECLARE(quoll::agent_pending::PendingApproval);
