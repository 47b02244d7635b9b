#pragma once

// What an agent's run does with an evaluated request, by who can be asked:
// whether its secrets go out or are withheld (and why), whether values
// captured from its response may be saved, and whether it waits for the
// user's approval. Data only; the caller queues, resolves and sends.

#include "agent/agent_log.h"
#include "agent/policy/evaluate.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::agent_policy {

// Reasons given when nobody could have approved what a headless run would
// send or save.
inline constexpr std::string_view HEADLESS_SECRETS_REASON = "secrets are only sent while the Quoll app is open";
inline constexpr std::string_view HEADLESS_CAPTURE_REFUSAL = "captured values are only saved while the Quoll app is open";

enum class Secrets {
    NoneUsed,
    Withheld,
    Allowed,
};

struct SendPlan {
    Secrets secrets = Secrets::NoneUsed;
    std::vector<std::string> withheld; // why, when withheld
    std::vector<std::string> sent;     // the labels of the secrets sent, when allowed
    std::optional<std::string> capture_refusal;
    bool save_captures = false;
    // Put the request in the pending approvals: at most once a run, for its
    // secrets when it uses any, else for its captures.
    bool queue = false;
};

// Headless, nothing is sent or saved that the user could not have approved,
// even when the policy and the ledger allow it. In the app, secrets go out
// only without violations; a request with violations is queued, for its
// secrets or, using none, for its captures.
[[nodiscard]] SendPlan plan_send(const Evaluation& evaluation, agent_log::Transport transport);

// The violations' sentences, in order.
[[nodiscard]] std::vector<std::string> violation_texts(const std::vector<Violation>& violations);

}
