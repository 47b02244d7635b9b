/*
 * Keeps an in-memory, mutex-guarded queue of requests stopped by policy violations, keyed by shape
 * hash, and turns an approval into saved state. Recording builds an entry with the grants the
 * policy lacks at that moment; recording the same hash again rebuilds it. Approval works on a copy
 * of the entry, saves the policy first, then the ledger, and removes the entry last, so a failed
 * save leaves it queued for another try. Listeners are told while the queue is locked, so the
 * lists go out in the order of the changes.
 */
#include "agent/agent_pending.h"

#include "codec/codec.h"
#include "agent/agent_pending_internal.h"
#include "agent/agent_trust.h"
#include "agent/state_file_internal.h"
#include "util/clock.h"
#include "util/listener_slot.h"

#include <algorithm>
#include <mutex>

namespace quoll::agent_pending {

using agent_policy::Placement;

std::string PendingError::message() const
{
    switch (code) {
    case Code::NotWaiting:
        return "this request is no longer waiting for approval";
    case Code::Blocked:
    case Code::BadOrigin:
        return detail;
    case Code::RiskyNotConfirmed:
        return "confirm the highlighted placements first: servers often echo them back";
    case Code::PolicyNotSaved:
    case Code::ApprovalsNotSaved:
        return file.message();
    }
    // Every code returns above, so a new one needs its own case or control would run into
    // undefined behaviour here.
    std::unreachable();
}

namespace {

struct Queue {
    std::mutex mutex;
    std::map<std::string, PendingApproval> entries; // by shape hash
    util::ListenerSlot<const std::vector<PendingApproval>&> listener;
};

}

static Queue& queue()
{
    // Built on first use; the language makes that initialisation thread-safe.
    static Queue instance;
    return instance;
}

// With the queue's lock held.
static void notify(const Queue& q)
{
    q.listener.notify_with([&] { return std::make_tuple(sorted(q.entries)); });
}

static bool contains(const std::vector<Placement>& placements, Placement placement)
{
    return std::ranges::find(placements, placement) != placements.end();
}

std::vector<Grant> grants_for(const std::map<std::string, agent_policy::Binding>& bindings,
    const std::vector<agent_policy::SecretUse>& uses, const url::Url& target)
{
    std::vector<Grant> grants;
    std::string origin = agent_policy::origin_of(target);
    for (const auto& use : uses) {
        // A secret in the host can never be allowed, so nothing is proposed.
        if (use.placement == Placement::Host)
            continue;
        // An unbound secret has no allowed origin, so it yields a grant even in a default
        // placement; the defaults then decide only whether that grant is risky.
        bool origin_allowed = false;
        std::vector<Placement> placements = agent_policy::default_placements();
        if (auto binding = bindings.find(use.reference); binding != bindings.end()) {
            origin_allowed = agent_policy::allows(binding->second, target);
            placements = binding->second.placements;
        }
        bool placement_allowed = contains(placements, use.placement);
        if (placement_allowed && origin_allowed)
            continue;
        // Risk follows the placement alone: a known placement at a new origin gives risky = false,
        // a new placement at an allowed origin gives risky = true.
        Grant grant { use.reference, use.label, origin, use.placement, !placement_allowed };
        // The comparison covers all fields, so one secret used in two placements still gives two
        // grants.
        if (std::ranges::find(grants, grant) == grants.end())
            grants.push_back(std::move(grant));
    }
    return grants;
}

// Why the request can never be approved, when it cannot.
static std::optional<std::string> blocked_reason(const BlockedRequest& request)
{
    for (const auto& violation : request.violations)
        if (violation.kind == agent_policy::Violation::Kind::InSchemeOrHost)
            return violation.label + " forms part of the URL's host, so it can never be sent";
    // Parses the same origin text that approving will parse, so a target without a valid pattern
    // is marked as blocked already when it is recorded.
    auto pattern = agent_policy::OriginPattern::parse(agent_policy::origin_of(request.target));
    if (!pattern)
        return "this destination can't be allowed: " + pattern.error().message();
    return std::nullopt;
}

static std::string to_ascii_upper(std::string text)
{
    // Touches only the bytes a to z, whatever the locale: "get" becomes "GET", and UTF-8 sequences
    // pass unchanged.
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

static PendingApproval entry_for(const BlockedRequest& request, const agent_policy::AgentPolicy& policy,
    std::optional<std::string> blocked)
{
    PendingApproval entry;
    entry.hash = request.shape_hash;
    entry.root = request.root;
    entry.path = request.path;
    entry.name = request.name;
    entry.environment = request.environment;
    entry.method = to_ascii_upper(request.method);
    entry.url = request.url;
    entry.target = agent_policy::origin_of(request.target);
    entry.uses = request.uses;
    // A snapshot: later policy edits do not alter these grants until the request is recorded
    // again.
    entry.grants = grants_for(policy.bindings, request.uses, request.target);
    entry.captures = model::capture_labels(request.captures);
    entry.blocked = std::move(blocked);
    return entry;
}

// The least recently seen entry; among equals the first in hash order.
static std::map<std::string, PendingApproval>::iterator oldest(std::map<std::string, PendingApproval>& entries)
{
    // An empty map would give end(), which must not be erased; the eviction loop calls this only
    // above the size limit.
    return std::ranges::min_element(entries, {}, [](const auto& item) { return item.second.last_seen_ms; });
}

bool record_at(const BlockedRequest& request, const agent_policy::AgentPolicy& policy, uint64_t now_ms)
{
    if (request.violations.empty())
        return false;
    // Built before locking, so the queue is not held during the policy checks.
    PendingApproval entry = entry_for(request, policy, blocked_reason(request));
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    // Only the count and the first time survive from the earlier entry. Recorded at 1000 and again
    // at 4000, it has attempts 2, first seen 1000 and last seen 4000.
    if (auto earlier = q.entries.find(entry.hash); earlier != q.entries.end()) {
        entry.attempts = earlier->second.attempts + 1;
        entry.first_seen_ms = earlier->second.first_seen_ms;
    } else {
        entry.attempts = 1;
        entry.first_seen_ms = now_ms;
    }
    entry.last_seen_ms = now_ms;
    // The entry is moved away on the next line, but its hash is still needed for the result.
    std::string hash = entry.hash;
    q.entries.insert_or_assign(hash, std::move(entry));
    while (q.entries.size() > MAX_PENDING)
        q.entries.erase(oldest(q.entries));
    notify(q);
    // The new entry can itself be the one evicted, when its time is earlier than all the others'
    // or ties with the oldest and its hash sorts first.
    return q.entries.contains(hash);
}

bool record(const BlockedRequest& request, const agent_policy::AgentPolicy& policy)
{
    return record_at(request, policy, util::system_clock().unix_ms());
}

std::vector<PendingApproval> sorted(const std::map<std::string, PendingApproval>& queue)
{
    std::vector<PendingApproval> entries;
    entries.reserve(queue.size());
    for (const auto& [hash, entry] : queue)
        entries.push_back(entry);
    // Stability keeps the map's hash order among equal times: a at 5, b at 5 and c at 9 come out
    // as c, a, b.
    std::ranges::stable_sort(entries, std::ranges::greater {}, &PendingApproval::last_seen_ms);
    return entries;
}

std::vector<PendingApproval> list()
{
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    return sorted(q.entries);
}

void dismiss(std::string_view hash)
{
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    auto found = q.entries.find(std::string(hash));
    if (found == q.entries.end())
        return;
    q.entries.erase(found);
    notify(q);
}

util::Subscription set_listener(std::function<void(const std::vector<PendingApproval>&)> listener)
{
    return queue().listener.subscribe(std::move(listener));
}

void clear_for_test()
{
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    q.entries.clear();
}

// "{label} · {request name}", so that the user can tell the secret's
// binding apart later; a variable reference names itself already.
static std::string display_label(const Grant& grant, const PendingApproval& entry)
{
    // An unnamed request gets the bare label, with no dangling separator.
    if (grant.label.starts_with("{{") || entry.name.empty())
        return grant.label;
    return grant.label + " \u00B7 " + entry.name;
}

// Adds the grants to `policy`; false and `error` set when one does not parse.
static bool add_grants(agent_policy::AgentPolicy& policy, const PendingApproval& entry,
    std::optional<PendingError>& error)
{
    // A failure part-way leaves the earlier grants in `policy`, so the caller passes a copy it can
    // discard.
    for (const auto& grant : entry.grants) {
        auto pattern = agent_policy::OriginPattern::parse(grant.origin);
        if (!pattern) {
            error = PendingError { PendingError::Code::BadOrigin, pattern.error().message() };
            return false;
        }
        // Grants for the same reference extend one binding; an existing one keeps its label unless
        // that is empty.
        auto [binding, created] = policy.bindings.try_emplace(grant.reference);
        if (created) {
            binding->second.label = display_label(grant, entry);
            // A new binding starts with no origins, so it ends up with just those granted here.
            binding->second.origins.clear();
            binding->second.placements = agent_policy::default_placements();
        } else if (binding->second.label.empty()) {
            binding->second.label = display_label(grant, entry);
        }
        if (std::ranges::find(binding->second.origins, *pattern) == binding->second.origins.end())
            binding->second.origins.push_back(std::move(*pattern));
        // Origins and placements are separate lists, so an added placement counts for every origin
        // of the binding.
        if (!contains(binding->second.placements, grant.placement))
            binding->second.placements.push_back(grant.placement);
    }
    return true;
}

std::expected<void, PendingError> approve_at(std::string_view hash, bool accept_risky, uint64_t now_ms)
{
    // Works on a copy, so the queue is not locked during the file updates below.
    auto entries = list();
    auto found = std::ranges::find(entries, hash, &PendingApproval::hash);
    if (found == entries.end())
        return std::unexpected(PendingError { PendingError::Code::NotWaiting, {} });
    const PendingApproval& entry = *found;
    // Tested before the risk check, so confirming risky grants cannot override a block.
    if (entry.blocked)
        return std::unexpected(PendingError { PendingError::Code::Blocked, *entry.blocked });
    if (!accept_risky && std::ranges::any_of(entry.grants, &Grant::risky))
        return std::unexpected(PendingError { PendingError::Code::RiskyNotConfirmed, {} });

    // Every grant is checked before anything is saved; the policy is changed
    // under its file lock, so that a change made in the window meanwhile stays.
    std::optional<PendingError> grant_error;
    auto saved_policy = agent_policy::update([&](agent_policy::AgentPolicy& policy) {
        agent_policy::AgentPolicy changed = policy;
        if (!add_grants(changed, entry, grant_error))
            return false;
        bool differs = changed != policy;
        policy = std::move(changed);
        return differs;
    });
    // Looked at before the save result, because the callback reports a bad origin only through
    // this variable and by returning false.
    if (grant_error)
        return std::unexpected(std::move(*grant_error));
    if (!saved_policy)
        return std::unexpected(PendingError { PendingError::Code::PolicyNotSaved, {}, saved_policy.error() });

    auto saved_ledger = agent_trust::update_ledger([&](agent_trust::Ledger& ledger) {
        ledger.approve(entry.root, agent_trust::Approval { entry.hash, entry.path, entry.name, now_ms });
        return true;
    });
    // Trying again after this failure is harmless to the policy: origins and placements already
    // present are not added twice.
    if (!saved_ledger)
        return std::unexpected(PendingError { PendingError::Code::ApprovalsNotSaved, {}, saved_ledger.error() });
    // Locks the queue afresh and does nothing if the entry has gone meanwhile.
    dismiss(hash);
    return {};
}

std::expected<void, PendingError> approve(std::string_view hash, bool accept_risky)
{
    return approve_at(hash, accept_risky, util::system_clock().unix_ms());
}

}

QUOLL_CODEC_DEFINE(quoll::agent_pending::Grant);
QUOLL_CODEC_DEFINE(quoll::agent_pending::PendingApproval);
