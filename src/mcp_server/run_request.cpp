// Running a saved request for an agent: held inside the workspace, judged by
// the agent policy, passed through the write gate, sent with or without its
// secrets, and rendered without any secret.

#include "agent/agent_pending.h"
#include "agent/agent_prompt.h"
#include "agent/agent_trust.h"
#include "agent/policy/agent_policy.h"
#include "agent/policy/evaluate.h"
#include "agent/policy/policy_check.h"
#include "agent/policy/send_plan.h"
#include "agent/write_decision.h"
#include "agent/write_rule_record.h"
#include "engine/execute.h"
#include "engine/send_services.h"
#include "mcp_server/bounded_slot_internal.h"
#include "mcp_server/quoll_mcp.h"
#include "mcp_server/run_result.h"
#include "model/secret_values.h"
#include "store/files/stored_request.h"
#include "store/files/yaml_file.h"
#include "util/utf8.h"
#include "util/scrubber.h"
#include "util/white_space.h"
#include "vars/substitute.h"

#include <set>

namespace quoll::mcp_server {

using nlohmann::json;
namespace fs = std::filesystem;

// The data object marks a write that was turned down and carries the decision text, which tells it
// apart from other errors with the same INVALID_REQUEST code.
static mcp_protocol::ErrorObject write_refusal(std::string message, std::string decision)
{
    return { mcp_protocol::INVALID_REQUEST, std::move(message), json { { "writeDecision", std::move(decision) }, { "writeRefused", true } } };
}

// Works by elimination: a read, an allowed write and a refused write each return early, and what
// is left needs the user's answer. The shape hash is the key throughout: the session set, the
// stored rules and the verdict all go by it.
std::expected<std::optional<std::string>, mcp_protocol::ErrorObject> QuollMcp::write_gate(
    const agent_policy::Evaluation& evaluation, const fs::path& request_path,
    const std::optional<std::string>& environment, const std::map<std::string, std::string>& overrides,
    const agent_policy::AgentPolicy& policy, std::stop_token stop)
{
    // The lock covers only the lookup and is released before the verdict and the prompt. Holding
    // it while the user thinks would block the connection's other calls at this point.
    bool in_session = false;
    {
        std::lock_guard lock(m_session_mutex);
        in_session = m_session_allowed.contains(evaluation.shape_hash);
    }
    // Under a transport other than App the verdict is asked for with `CanPrompt::No`, as no one is
    // there to answer.
    bool can_prompt = m_transport == agent_log::Transport::App;
    auto verdict = agent_writes::decide(policy, m_root, evaluation.shape_hash, evaluation.preview.method, in_session,
        can_prompt ? agent_writes::CanPrompt::Yes : agent_writes::CanPrompt::No);
    // Success with an empty optional, not an error: the caller's `if (!decision)` tests only the
    // outer `expected`, so a read goes on with no decision text to report.
    if (std::holds_alternative<agent_writes::NotWrite>(verdict))
        return std::nullopt;
    if (const auto* allowed = std::get_if<agent_writes::Allowed>(&verdict)) {
        switch (allowed->by) {
        case agent_writes::AllowedBy::Rule:
            return std::string("always allowed");
        case agent_writes::AllowedBy::ThisSession:
            return std::string("allowed for this session");
        case agent_writes::AllowedBy::Setting:
            return std::string("allowed by setting");
        }
        // Each enumerator has to return in the switch above. A new `AllowedBy` value without its
        // own case would arrive here, which is undefined behaviour.
        std::unreachable();
    }
    if (const auto* refused = std::get_if<agent_writes::Refused>(&verdict))
        return std::unexpected(write_refusal(refused->text, "refused"));

    // Taken only once a question is really needed, so allowed and refused writes don't count
    // towards the limit. With 4 prompts open, a fifth call is turned away at once instead of
    // waiting. Its error carries no refusal data, because nobody has decided anything yet.
    BoundedSlot prompt_slot(m_open_prompts, MAX_OPEN_PROMPTS);
    if (!prompt_slot.held())
        return std::unexpected(mcp_protocol::ErrorObject { mcp_protocol::INVALID_REQUEST,
            "Quoll is already asking the user about " + std::to_string(MAX_OPEN_PROMPTS)
                + " of this agent's requests; wait for those answers, then try again.",
            std::nullopt });
    std::string relative = rel(m_root, request_path);
    agent_prompt::Prompt prompt;
    prompt.client = client();
    prompt.root = utf8::to_valid(m_root.native());
    prompt.path = relative;
    prompt.name = agent_writes::saved_name(request_path);
    prompt.environment = environment;
    // The method, address and body come from the evaluated preview, so the user judges the request
    // with the agent's overrides applied, and not its saved form. The overrides are listed as
    // well, and secrets appear by label only.
    prompt.method = evaluation.preview.method;
    prompt.url = evaluation.preview.url;
    prompt.body = evaluation.preview.body;
    prompt.overrides = overrides;
    for (const auto& use : evaluation.uses)
        prompt.secrets.push_back(use.label);
    // Blocks this call's thread until an answer, the time limit or a stop. No answer counts as a
    // refusal of this call alone: nothing is remembered, so a later try can ask again.
    auto answer = agent_prompt::ask(std::move(prompt), agent_prompt::PROMPT_TIME_LIMIT, stop);
    if (!answer)
        return std::unexpected(write_refusal("Quoll asked the user to allow this request and got no answer in time. "
                                             "Ask the user to check Quoll, then try again.",
            "asked: no answer"));

    // A rule that can't be saved ends the call with an internal error, for Allow as for Deny.
    // After "always allow" the request is then not sent either, and the agent is never told of a
    // lasting rule that doesn't exist.
    auto remember = [&](agent_writes::RuleDecision decision) -> std::expected<void, mcp_protocol::ErrorObject> {
        auto saved = agent_writes::remember_rule(m_root, evaluation.shape_hash, decision, relative, request_path,
            evaluation.preview.method);
        if (!saved)
            return std::unexpected(internal_error(saved.error().message()));
        return {};
    };
    switch (*answer) {
    case agent_prompt::Answer::Once:
        return std::string("asked: allowed once");
    // The braces give the lock its own scope; without them the later case labels would jump past
    // its initialisation and the code would not compile. The hash added here is the one looked up
    // at the top of the function on the connection's next call.
    case agent_prompt::Answer::Session: {
        std::lock_guard lock(m_session_mutex);
        m_session_allowed.insert(evaluation.shape_hash);
        return std::string("asked: allowed for this session");
    }
    case agent_prompt::Answer::Always:
        if (auto saved = remember(agent_writes::RuleDecision::Allow); !saved)
            return std::unexpected(saved.error());
        return std::string("asked: always allowed");
    case agent_prompt::Answer::Deny:
        return std::unexpected(write_refusal("The user refused this request in Quoll.", "asked: refused"));
    case agent_prompt::Answer::AlwaysDeny:
        if (auto saved = remember(agent_writes::RuleDecision::Deny); !saved)
            return std::unexpected(saved.error());
        return std::unexpected(write_refusal("The user refused this request in Quoll, and will keep refusing it.",
            "asked: always refused"));
    }
    std::unreachable();
}

// Gives false when the saved file can't be read or the evaluation has no target, since an approval
// needs both. The caller uses the result to decide whether to tell the agent that the user can
// approve the request.
bool QuollMcp::queue_for_approval(const fs::path& request_path, const std::optional<std::string>& environment,
    const agent_policy::Evaluation& evaluation, const agent_policy::AgentPolicy& policy) const
{
    auto saved = store::read_yaml<store::StoredRequest>(fs::path(utf8::to_valid(request_path.native())));
    if (!saved || !evaluation.target)
        return false;
    // Name, method and address are those of the saved file, while the target, hash, uses and
    // violations come from the evaluation of this run. The entry therefore shows the request as
    // the user stored it, next to what this run would have done.
    agent_pending::BlockedRequest blocked {
        .root = utf8::to_valid(m_root.native()),
        .path = rel(m_root, request_path),
        .name = saved->name,
        .method = saved->method,
        .url = saved->url,
        .environment = environment,
        .target = *evaluation.target,
        .shape_hash = evaluation.shape_hash,
        .uses = evaluation.uses,
        .captures = evaluation.output.capture,
        .violations = evaluation.violations,
    };
    return agent_pending::record(blocked, policy);
}

// Reads each body file the request would send, inside the workspace only.
static std::expected<engine::BodyFiles, std::string> read_body_files(const workspace::WorkspaceGuard& guard,
    const model::HttpRequestSpec& spec)
{
    // Holds one path for a file body and one for each file part of a multipart body. Other kinds
    // of body leave it empty, and the result is then an empty map, not an error.
    std::vector<std::string> paths;
    if (const auto* file = std::get_if<model::FileBody>(&spec.body))
        paths.push_back(file->path);
    if (const auto* multipart = std::get_if<model::MultipartBody>(&spec.body))
        for (const auto& field : multipart->fields)
            if (const auto* part = std::get_if<model::MultipartFile>(&field))
                paths.push_back(part->path);
    engine::BodyFiles files;
    for (const auto& raw : paths) {
        // Substitution comes first because the guard must judge the path that will really be read;
        // a variable can change where it leads. The substituted path is also the map key, so two
        // parts that both end up as `data/a.bin` are read once.
        std::string path = vars::substitute(raw, spec.vars);
        if (files.contains(path))
            continue;
        auto bytes = guard.read_inside(fs::path(path));
        // One unreadable file fails the whole run, so a request never goes out with a part
        // missing. The messages can contain substituted values, which is why `run_request` scrubs
        // them before they reach the agent.
        if (!bytes) {
            if (bytes.error().code == store::StoreError::Code::OutsideWorkspace)
                return std::unexpected("the request's body file `" + path
                    + "` is outside the workspace; agents can only send files from inside it");
            return std::unexpected("can't read the request's body file: " + bytes.error().message());
        }
        files.emplace(path, std::move(*bytes));
    }
    return files;
}

// The request with the agent's overrides, judged by the policy and the ledger
// as they are stored now; overrides that would move it are refused here.
static std::expected<agent_policy::Evaluation, mcp_protocol::ErrorObject> evaluate_run(const fs::path& root,
    const fs::path& request_path, const std::optional<std::string>& environment,
    const std::map<std::string, std::string>& overrides, const agent_policy::AgentPolicy& policy)
{
    auto evaluation = agent_policy::evaluate_resolved(root, request_path, environment, overrides, policy,
        agent_trust::Ledger::load());
    if (!evaluation)
        return std::unexpected(invalid_params(evaluation.error().message()));
    // An evaluation can succeed and still carry this refusal, so both must be checked. Failing
    // here, ahead of the write gate, spares the user a question about a request that would not be
    // sent.
    if (evaluation->override_refusal)
        return std::unexpected(invalid_params(*evaluation->override_refusal));
    return std::move(*evaluation);
}

// The secrets filled in when they may go out; otherwise every secret and
// vault-held credential left out.
static std::expected<resolve::ResolveOutput, mcp_protocol::ErrorObject> request_to_send(
    agent_policy::Evaluation& evaluation, agent_policy::Secrets secrets, const vars::SendServices& services)
{
    // Both branches move `evaluation.resolved` away, so it must not be read after this call; the
    // other fields stay usable. The test is for anything other than Allowed, so a new `Secrets`
    // value would withhold by default.
    if (secrets != agent_policy::Secrets::Allowed)
        return std::move(evaluation.resolved).redact_inspected(services);
    auto filled = std::move(evaluation.resolved).resolve_inspected();
    // A secret that can't be filled in stops the run; the request is not sent with a gap in its
    // place.
    if (!filled)
        return std::unexpected(invalid_params(store::StoreError::from_secret(filled.error()).message()));
    return std::move(*filled);
}

// What the agent is told before anything is sent, in this order: secrets
// withheld, a vault-held credential or TLS key left out, scripts not run.
static std::vector<std::string> notes_before_sending(const RunFacts& run, const resolve::ResolveOutput& to_send)
{
    std::vector<std::string> notes;
    if (!run.secrets_withheld.empty()) {
        std::string reasons;
        // Joins the reasons with a separator between them only: "a" and "b" become "a; b".
        for (const auto& reason : run.secrets_withheld)
            reasons += (reasons.empty() ? "" : "; ") + reason;
        notes.push_back("Sent without its secrets: " + reasons
            + (run.needs_approval ? " The user can approve it in Quoll (Connect MCP \u2192 Secrets)." : ""));
    }
    // Left out when reasons were already given, as the first note then says that secrets were
    // withheld. The TLS note below has no such condition and can appear beside it.
    if (to_send.auth_withheld && run.secrets_withheld.empty())
        notes.push_back("The request's vault-stored auth credential was not sent (secrets are withheld over MCP).");
    if (to_send.tls_withheld)
        notes.push_back("The vault-stored mTLS client key or passphrase was not used (secrets are withheld over MCP), "
                        "so a server that requires a client certificate may reject the connection.");
    if (!white_space::is_blank(to_send.spec.pre_script))
        notes.push_back("Pre-request script was not run (scripts are disabled over MCP).");
    if (!white_space::is_blank(to_send.spec.post_script))
        notes.push_back("Post-response script was not run (scripts are disabled over MCP).");
    return notes;
}

std::optional<std::string> QuollMcp::drop_moved_credentials(const fs::path& request_path,
    const std::optional<std::string>& environment, const std::optional<std::string>& origin,
    model::HttpRequestSpec& spec) const
{
    // Applies only if this connection's own writes touched the request and its origin now differs
    // from the one before them. An edit that keeps the origin leaves the credentials in place.
    auto before = m_writes.before_writes(m_root, request_path, environment);
    if (!before.touched || before.origin == origin)
        return std::nullopt;
    auto dropped = agent_policy::drop_typed_credentials(spec);
    // Nothing typed in means nothing was taken out of `spec`, so there is no reason to report even
    // though the request moved.
    if (dropped.empty())
        return std::nullopt;
    return agent_policy::moved_credentials_reason(dropped, before.origin, origin);
}

// Each step can end the run before anything is sent: path, evaluation, write gate, secrets, body
// files. The facts the agent will be told are gathered in `run` along the way, because the
// evaluation and the request are moved from as the steps go on.
ToolOutcome QuollMcp::run_request(const RunRequestArgs& args, std::stop_token stop)
{
    auto path = abs_in_workspace(args.path);
    if (!path)
        return std::unexpected(path.error());
    std::optional<std::string> environment = args.environment ? args.environment : m_environment;
    std::map<std::string, std::string> overrides = args.variables.value_or(std::map<std::string, std::string> {});

    // Loaded once and handed to the evaluation, the gate, the approval queue and the redirect
    // guard, so that a policy changed during the run, perhaps while a prompt is open, can't make
    // them judge by different rules.
    auto policy = agent_policy::AgentPolicy::load();
    auto evaluation = evaluate_run(m_root, *path, environment, overrides, policy);
    if (!evaluation)
        return std::unexpected(evaluation.error());
    // Comes before the send plan, so a refused write is neither queued for approval nor has its
    // secrets filled in.
    auto decision = write_gate(*evaluation, *path, environment, overrides, policy, stop);
    if (!decision)
        return std::unexpected(decision.error());

    agent_policy::SendPlan plan = agent_policy::plan_send(*evaluation, m_transport);
    RunFacts run;
    run.write_decision = *decision;
    run.captures = evaluation->output.capture;
    run.hidden = evaluation->output.secret;
    run.capture_refusal = plan.capture_refusal;
    run.save_captures = plan.save_captures;
    run.secrets_withheld = plan.withheld;
    run.secrets_sent = plan.sent;
    // Recorded only if the plan asks for it, and true only if the recording worked; otherwise the
    // note would point the user to an approval that isn't there.
    run.needs_approval = plan.queue && queue_for_approval(*path, environment, *evaluation, policy);

    auto services = engine::send_services();
    // Stays null when the secrets are withheld. When they are sent, the guard is built from the
    // secrets in use and the policy, and goes to the engine with the options.
    std::shared_ptr<const engine::RedirectGuard> redirect_guard;
    if (plan.secrets == agent_policy::Secrets::Allowed)
        redirect_guard = agent_policy::secret_redirect_guard(evaluation->uses, policy);
    auto to_send = request_to_send(*evaluation, plan.secrets, services);
    if (!to_send)
        return std::unexpected(to_send.error());
    // Runs even when the secrets may go out, since it concerns credentials typed into the request.
    // It must come before the credentials are collected and the notes are written: its reason
    // joins the withheld ones and so appears in the first note.
    if (auto dropped = drop_moved_credentials(*path, environment, evaluation->origin, to_send->spec))
        run.secrets_withheld.push_back(std::move(*dropped));
    run.redacted_vars = to_send->withheld_vars;
    run.redacted_auth = to_send->auth_withheld;
    run.redacted_tls = to_send->tls_withheld;

    // Takes the spec by value, so working out the final credential values leaves the request
    // itself unsubstituted for the engine.
    auto substitute = [&](model::HttpRequestSpec spec) { return vars::apply_to_spec(std::move(spec), services); };
    run.credentials = model::credential_values(to_send->spec, substitute);
    // Built before the first step whose error text could repeat a credential. Both later error
    // paths, body files and sending, pass their message through it.
    scrub::Scrubber scrubber = agent_scrubber(run.credentials);

    auto body_files = read_body_files(m_guard, to_send->spec);
    if (!body_files)
        return std::unexpected(invalid_params(scrubber.apply(body_files.error())));

    // Must come before the scripts are cleared: the notes look at the script text, and on an empty
    // one they would not mention that a script was skipped.
    run.notes = notes_before_sending(run, *to_send);
    // Agents never run scripts.
    to_send->spec.pre_script.clear();
    to_send->spec.post_script.clear();
    run.method = evaluation->preview.method;

    engine::CancelToken cancel;
    // If a stop was already requested, the callback fires during construction, so the token is
    // cancelled before the engine starts. The callback stays registered until the function
    // returns, which covers the whole send.
    std::stop_callback on_stop(stop, [cancel] { cancel.fire(); });
    engine::ExecOptions options;
    // The jar belongs to the connection, not to the run, so the runs of one agent share their
    // cookies.
    options.jar = m_cookies;
    options.redirect_guard = redirect_guard;
    options.body_files = std::make_shared<const engine::BodyFiles>(std::move(*body_files));
    options.withhold_script_secrets = true;
    options.cancel = cancel;
    // The spec is moved away here. What the reply needs from it, such as the credentials, notes
    // and method, must already be in `run`.
    auto response = engine::execute_with(std::move(to_send->spec), std::move(options));
    if (!response)
        return std::unexpected(internal_error(scrubber.apply(response.error().message())));
    return render_run(*this, *response, run, environment, args.max_body_bytes);
}

}
