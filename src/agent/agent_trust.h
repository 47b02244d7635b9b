#pragma once

// Approvals of request shapes. An approval covers one request exactly as it
// was: editing the request, or a folder whose headers or authentication it
// inherits, needs approval again, while changing a variable's value does not.
// The shape is the part of a resolved request an approval covers; its hash is
// the SHA-256 of the shape's compact JSON, so those bytes are a file format.
// Approvals are filed per workspace in "agent-approvals.json".

#include "agent/agent_file_error.h"
#include "agent/policy/secret_use.h"
#include "codec/record.h"
#include "model/agent_output.h"
#include "model/request.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::agent_trust {

// The shape's version, the first key of every shape.
inline constexpr unsigned SHAPE_VERSION = 1;

// The compact JSON of a request's shape: the resolved request with its
// placeholders (variable values left out), the secret uses reduced to
// (reference, placement) pairs, sorted and without repeats, the agent output
// settings when they are not the default, and the target origin when the
// output captures values and the URL parses. Never fails.
[[nodiscard]] std::string shape_json(const model::HttpRequestSpec& request, const std::vector<agent_policy::SecretUse>& uses, const model::AgentOutput& output);

// SHA-256 of `shape_json`, as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string shape_hash(const model::HttpRequestSpec& request, const std::vector<agent_policy::SecretUse>& uses, const model::AgentOutput& output);

// The key approvals and write rules are filed under: the root's canonical
// path, or the path as given when it cannot be resolved (a folder that no
// longer exists), with bytes that are not UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string root_key(const std::filesystem::path& root);

struct Approval {
    std::string hash;
    std::string path; // the request's path as the approval recorded it; display only
    std::string name; // the request's name at approval time; display only
    uint64_t approved_at_ms = 0;

    bool operator==(const Approval&) const = default;
};

struct Ledger {
    // Workspace key -> that workspace's approvals in the order they were made;
    // a workspace key never maps to an empty list.
    std::map<std::string, std::vector<Approval>> approvals;

    // The ledger in the file; never fails. No data folder, no file, or a file
    // that cannot be read or parsed gives the empty ledger.
    [[nodiscard]] static Ledger load();

    // Replaces the file with this ledger under the file's lock. Prefer
    // `update_ledger`, which cannot drop another writer's change.
    [[nodiscard]] std::expected<void, agent::AgentFileError> save() const;

    [[nodiscard]] bool is_approved(const std::filesystem::path& root, std::string_view hash) const;
    // A copy of the workspace's approvals in stored order; empty when it has none.
    [[nodiscard]] std::vector<Approval> list(const std::filesystem::path& root) const;
    // Files the approval last in the workspace's list, dropping every earlier
    // approval of the same hash: re-approving moves a shape to the end.
    void approve(const std::filesystem::path& root, Approval approval);
    // Removes the workspace's approvals of the hash, and the workspace's key
    // when none is left. True when something was removed.
    bool revoke(const std::filesystem::path& root, std::string_view hash);

    bool operator==(const Ledger&) const = default;
};

// "agent-approvals.json" in the application data folder; none without one.
[[nodiscard]] std::optional<std::filesystem::path> ledger_path();

// Load, change and save as one step against every other thread and process
// that updates the ledger; `change` returns whether it changed anything. A
// file that could not be read or parsed is renamed aside (".corrupt-" and the
// time in milliseconds) before the new one takes its name.
[[nodiscard]] std::expected<void, agent::AgentFileError> update_ledger(const std::function<bool(Ledger&)>& change);

}

template <>
struct quoll::codec::Record<quoll::agent_trust::Approval> {
    using T = quoll::agent_trust::Approval;
    static constexpr std::string_view name = "Approval";
    static constexpr auto fields = std::tuple {
        field("hash", &T::hash).required(),
        field("path", &T::path).required(),
        field("name", &T::name).required(),
        field("approvedAtMs", &T::approved_at_ms).required(),
    };
};
QUOLL_CODEC_DECLARE(quoll::agent_trust::Approval);

template <>
struct quoll::codec::Record<quoll::agent_trust::Ledger> {
    using T = quoll::agent_trust::Ledger;
    static constexpr std::string_view name = "Ledger";
    static constexpr auto fields = std::tuple {
        field("approvals", &T::approvals),
    };
};
QUOLL_CODEC_DECLARE(quoll::agent_trust::Ledger);
