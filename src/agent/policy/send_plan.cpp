/*
 * Turns an evaluated request's secret uses, captures and violations, together with the transport,
 * into one SendPlan. plan_send settles the captures first and the secrets second; a request that
 * uses no secrets returns between the two, so its plan keeps the NoneUsed default and whatever the
 * capture step decided.
 */
#include "agent/policy/send_plan.h"

namespace quoll::agent_policy {

std::vector<std::string> violation_texts(const std::vector<Violation>& violations)
{
    std::vector<std::string> texts;
    for (const auto& violation : violations)
        texts.push_back(violation.message());
    return texts;
}

static std::string joined(const std::vector<std::string>& texts, std::string_view separator)
{
    std::string text;
    // The separator is left out while the text is still empty, so "a", "b" gives "a; b" and a
    // single text stands alone.
    for (const auto& item : texts)
        text += (text.empty() ? "" : std::string(separator)) + item;
    return text;
}

// Labels in use order, a label dropped where it repeats the one before it.
static std::vector<std::string> sent_labels(const std::vector<SecretUse>& uses)
{
    // Only neighbours are compared: uses labelled A, A, B, A give A, B, A.
    std::vector<std::string> labels;
    for (const auto& use : uses)
        if (labels.empty() || labels.back() != use.label)
            labels.push_back(use.label);
    return labels;
}

SendPlan plan_send(const Evaluation& evaluation, agent_log::Transport transport)
{
    SendPlan plan;
    bool headless = transport == agent_log::Transport::Headless;
    bool has_captures = !evaluation.output.capture.empty();
    bool has_uses = !evaluation.uses.empty();
    bool violated = !evaluation.violations.empty();

    if (has_captures && violated) {
        if (headless) {
            plan.capture_refusal = std::string(HEADLESS_CAPTURE_REFUSAL);
        } else {
            // A request with secrets is queued for them below.
            plan.queue = !has_uses;
            plan.capture_refusal = joined(violation_texts(evaluation.violations), "; ");
        }
    }
    // The headless test is needed by itself: captures without violations get no refusal above, and
    // only this keeps them from being saved in a headless run.
    plan.save_captures = has_captures && !plan.capture_refusal && !headless;

    if (!has_uses)
        return plan;
    if (headless) {
        plan.secrets = Secrets::Withheld;
        plan.withheld.push_back(std::string(HEADLESS_SECRETS_REASON));
    } else if (violated) {
        plan.secrets = Secrets::Withheld;
        plan.withheld = violation_texts(evaluation.violations);
        plan.queue = true;
    } else {
        plan.secrets = Secrets::Allowed;
        plan.sent = sent_labels(evaluation.uses);
    }
    return plan;
}

}
