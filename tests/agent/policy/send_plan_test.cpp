#include "agent/policy/send_plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using quoll::agent_log::Transport;
using quoll::agent_policy::Evaluation;
using quoll::agent_policy::plan_send;
using quoll::agent_policy::Placement;
using quoll::agent_policy::Secrets;
using quoll::agent_policy::SecretUse;
using quoll::agent_policy::Violation;
namespace model = quoll::model;

static const std::string NOT_APPROVED_MESSAGE = Violation::not_approved().message();
static const std::string HEADLESS_SECRETS = "secrets are only sent while the Quoll app is open";
static const std::string HEADLESS_CAPTURES = "captured values are only saved while the Quoll app is open";

TEST(SendPlan, DecidesSecretsCapturesAndQueueingByWhoCanBeAsked)
{
    const std::vector<SecretUse> uses { { "r1", "{{tok}}", Placement::Auth }, { "r1", "{{tok}}", Placement::Header },
        { "r2", "Bearer token", Placement::Auth } };
    const std::vector<Violation> unbound { Violation::unbound("{{tok}}"), Violation::not_approved() };
    const std::vector<model::Capture> captures { { model::CaptureSource::Body, "/token", "tok" } };
    struct Case {
        const char* name;
        Transport transport;
        bool with_uses;
        bool with_violations;
        bool with_captures;
        Secrets secrets;
        std::vector<std::string> withheld;
        std::vector<std::string> sent;
        std::optional<std::string> capture_refusal;
        bool save_captures;
        bool queue;
    };
    const std::string unbound_texts = unbound[0].message() + "; " + NOT_APPROVED_MESSAGE;
    const Case cases[] = {
        { "nothing to judge, app", Transport::App, false, false, false, Secrets::NoneUsed, {}, {}, std::nullopt, false,
            false },
        { "allowed secrets go, a repeated label once", Transport::App, true, false, false, Secrets::Allowed, {},
            { "{{tok}}", "Bearer token" }, std::nullopt, false, false },
        { "allowed secrets never go headless", Transport::Headless, true, false, false, Secrets::Withheld,
            { HEADLESS_SECRETS }, {}, std::nullopt, false, false },
        { "violated secrets are withheld and queued", Transport::App, true, true, false, Secrets::Withheld,
            { unbound[0].message(), NOT_APPROVED_MESSAGE }, {}, std::nullopt, false, true },
        { "headless queues nothing", Transport::Headless, true, true, true, Secrets::Withheld, { HEADLESS_SECRETS },
            {}, HEADLESS_CAPTURES, false, false },
        { "approved captures are saved in the app", Transport::App, false, false, true, Secrets::NoneUsed, {}, {},
            std::nullopt, true, false },
        { "approved captures are never saved headless", Transport::Headless, false, false, true, Secrets::NoneUsed,
            {}, {}, std::nullopt, false, false },
        { "unapproved captures without secrets are queued", Transport::App, false, true, true, Secrets::NoneUsed, {},
            {}, NOT_APPROVED_MESSAGE, false, true },
        { "captures with withheld secrets queue once", Transport::App, true, true, true, Secrets::Withheld,
            { unbound[0].message(), NOT_APPROVED_MESSAGE }, {}, unbound_texts, false, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Evaluation evaluation;
        if (c.with_uses)
            evaluation.uses = uses;
        if (c.with_violations)
            evaluation.violations = c.with_uses ? unbound : std::vector<Violation> { Violation::not_approved() };
        if (c.with_captures)
            evaluation.output.capture = captures;
        auto plan = plan_send(evaluation, c.transport);
        EXPECT_EQ(plan.secrets, c.secrets);
        EXPECT_EQ(plan.withheld, c.withheld);
        EXPECT_EQ(plan.sent, c.sent);
        EXPECT_EQ(plan.capture_refusal, c.capture_refusal);
        EXPECT_EQ(plan.save_captures, c.save_captures);
        EXPECT_EQ(plan.queue, c.queue);
    }
}
