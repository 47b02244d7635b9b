/*
 * Exercises the queue of agent requests that were blocked and wait for approval. record_at turns a
 * BlockedRequest into an entry keyed by its hash, working out with grants_for which secret grants
 * are lacking. approve_at then writes those grants to the AgentPolicy, files the hash in the trust
 * ledger and takes the entry off the queue. The queue and its listener belong to the whole
 * process, so the Pending fixture resets both before its tests. Times are passed in as plain
 * numbers, which makes order and eviction predictable.
 */
#include "agent/agent_pending.h"
#include "agent/agent_pending_internal.h"

#include "agent/agent_trust.h"
#include "codec/codec.h"
#include "data_folder.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using quoll::agent_pending::approve_at;
using quoll::agent_pending::BlockedRequest;
using quoll::agent_pending::Grant;
using quoll::agent_pending::grants_for;
using quoll::agent_pending::PendingApproval;
using quoll::agent_pending::record_at;
using quoll::agent_policy::AgentPolicy;
using quoll::agent_policy::Binding;
using quoll::agent_policy::OriginPattern;
using quoll::agent_policy::Placement;
using quoll::agent_policy::SecretUse;
using quoll::agent_policy::Violation;
using quoll::test::DataFolder;
namespace url = quoll::url;
namespace model = quoll::model;

namespace {

// The hashes of every list the process's one listener was given.
class Heard {
public:
    // Registers the listener on first use and returns the same object from then on.
    static Heard& shared()
    {
        // The object is never deleted, so the pointer captured by the listener stays valid until
        // the process ends, whatever order statics are destroyed in.
        static Heard* heard = [] {
            auto* instance = new Heard;
            instance->subscription = quoll::agent_pending::set_listener([instance](const std::vector<PendingApproval>& entries) {
                std::vector<std::string> hashes;
                for (const auto& entry : entries)
                    hashes.push_back(entry.hash);
                // The hashes are gathered before locking, so the lock covers only the change to
                // lists that take() could collide with.
                std::lock_guard lock(instance->mutex);
                instance->lists.push_back(std::move(hashes));
            });
            return instance;
        }();
        return *heard;
    }

    // Hands over the lists heard so far and leaves none behind. A second call therefore reports
    // only newer notices, and a call whose result is dropped serves as a reset.
    std::vector<std::vector<std::string>> take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(lists, {});
    }

    // Guards lists, which the listener fills and take() empties.
    std::mutex mutex;
    std::vector<std::vector<std::string>> lists;
    quoll::util::Subscription subscription; // kept for the whole test process
};

// Every test starts with an empty queue and nothing heard.
class Pending : public ::testing::Test {
protected:
    // The order matters: the queue is cleared first, so that a notice caused by the clearing is
    // thrown away with the older ones.
    void SetUp() override
    {
        quoll::agent_pending::clear_for_test();
        Heard::shared().take();
    }
};

}

static url::Url parsed(const std::string& text)
{
    return url::Url::parse(text).value();
}

static OriginPattern pattern(const char* text)
{
    return OriginPattern::parse(text).value();
}

// Builds a request as if the policy check had just refused it: one unbound violation for each use,
// then one for the missing approval. The last is added even without uses, so the result counts as
// blocked in any case. The hash is whatever the caller passes and is not derived from the other
// fields, so requests with different uses can share one.
static BlockedRequest blocked_request(std::string hash, std::vector<SecretUse> uses,
    std::string target = "https://api.example.com/v1")
{
    // The URL keeps its template while the target is the resolved address. The method is lower
    // case here, yet the queued entry reports GET.
    BlockedRequest request { "/ws", "users/get.request.yaml", "Get user", "get", "https://{{host}}/v1", "Dev",
        parsed(target), std::move(hash), std::move(uses), {}, {} };
    for (const auto& use : request.uses)
        request.violations.push_back(Violation::unbound(use.label));
    request.violations.push_back(Violation::not_approved());
    return request;
}

// Pads with zeros to 64 characters, so that text order equals number order: 2 sorts before 10,
// which bare digits would not do. The tests on order and eviction depend on it.
static std::string hash_of(int n)
{
    std::string text = std::to_string(n);
    return std::string(64 - text.size(), '0') + text;
}

TEST(PendingGrants, ProposeWhatTheBindingsLack)
{
    // One binding matches the target, one has the right placement but another origin, and one has
    // the right origin but no placements. The reference "u" used below has no binding at all.
    std::map<std::string, Binding> bindings {
        { "bound", Binding { "", { pattern("https://api.example.com") }, { Placement::Auth, Placement::Header } } },
        { "elsewhere", Binding { "", { pattern("https://other.example") }, { Placement::Auth } } },
        { "no-places", Binding { "", { pattern("https://api.example.com") }, {} } },
    };
    // A grant names the origin alone; the path /x of the request is not part of it.
    const std::string ORIGIN = "https://api.example.com";
    struct Case {
        const char* name;
        std::vector<SecretUse> uses;
        std::vector<Grant> grants;
    };
    // The last value of a grant is its risky flag. Auth is not risky for an unbound secret or for
    // a binding that already lists auth, but it is for a binding that exists without placements;
    // query and body are flagged here in both kinds of case shown. Duplicates are judged on the
    // whole grant, so the three uses of the last case leave two grants, because their labels
    // differ.
    const std::vector<Case> cases = {
        { "an unbound bearer token", { { "u", "Bearer token", Placement::Auth } },
            { { "u", "Bearer token", ORIGIN, Placement::Auth, false } } },
        { "an unbound secret in the query", { { "u", "{{k}}", Placement::Query } },
            { { "u", "{{k}}", ORIGIN, Placement::Query, true } } },
        { "already allowed", { { "bound", "{{k}}", Placement::Header } }, {} },
        { "bound, another placement", { { "bound", "{{k}}", Placement::Body } },
            { { "bound", "{{k}}", ORIGIN, Placement::Body, true } } },
        { "bound to another origin", { { "elsewhere", "{{k}}", Placement::Auth } },
            { { "elsewhere", "{{k}}", ORIGIN, Placement::Auth, false } } },
        { "a binding without placements", { { "no-places", "{{k}}", Placement::Auth } },
            { { "no-places", "{{k}}", ORIGIN, Placement::Auth, true } } },
        { "the host is never proposed", { { "u", "{{h}}", Placement::Host } }, {} },
        { "equal grants once",
            { { "u", "{{k}}", Placement::Auth }, { "u", "{{k}}", Placement::Auth }, { "u", "Bearer token", Placement::Auth } },
            { { "u", "{{k}}", ORIGIN, Placement::Auth, false }, { "u", "Bearer token", ORIGIN, Placement::Auth, false } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(grants_for(bindings, c.uses, parsed("https://api.example.com/x")), c.grants);
    }
}

TEST_F(Pending, RepeatedTriesRefreshOneEntry)
{
    auto request = blocked_request(hash_of(1), { { "u", "Bearer token", Placement::Auth } });
    // The same hash at times 10, 20 and 30 finds its existing entry, so the later calls update it
    // and still return true.
    EXPECT_TRUE(record_at(request, {}, 10));
    EXPECT_TRUE(record_at(request, {}, 20));
    EXPECT_TRUE(record_at(request, {}, 30));
    auto entries = quoll::agent_pending::list();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].attempts, 3u);
    // The first time stays put while the last one moves on with each try.
    EXPECT_EQ(entries[0].first_seen_ms, 10u);
    EXPECT_EQ(entries[0].last_seen_ms, 30u);
    // The target is reduced to its origin, without /v1, while the url keeps its {{host}} template.
    EXPECT_EQ(quoll::codec::to_json_compact(entries[0]),
        R"({"hash":")" + hash_of(1)
            + R"(","root":"/ws","path":"users/get.request.yaml","name":"Get user","environment":"Dev","method":"GET",)"
              R"("url":"https://{{host}}/v1","target":"https://api.example.com",)"
              R"("uses":[{"reference":"u","label":"Bearer token","placement":"auth"}],)"
              R"("grants":[{"reference":"u","label":"Bearer token","origin":"https://api.example.com","placement":"auth","risky":false}],)"
              R"("captures":[],"firstSeenMs":10,"lastSeenMs":30,"attempts":3})");
    // A refresh is announced just like a new entry, hence three notices for one entry.
    EXPECT_EQ(Heard::shared().take().size(), 3u);

    // Without violations nothing is recorded.
    auto allowed = blocked_request(hash_of(2), {});
    // The helper adds a not-approved violation even when there are no uses, so it has to be
    // removed to get an allowed request.
    allowed.violations.clear();
    EXPECT_FALSE(record_at(allowed, {}, 40));
    EXPECT_EQ(quoll::agent_pending::list().size(), 1u);
    EXPECT_TRUE(Heard::shared().take().empty());
}

TEST_F(Pending, KeepsTheMostRecentlySeenFifty)
{
    // Seen at 1001 to 1051. The 51st entry exceeds the limit and pushes out number 1, the one seen
    // longest ago.
    for (int n = 1; n <= 51; ++n)
        EXPECT_TRUE(record_at(blocked_request(hash_of(n), { { "u", "{{k}}", Placement::Auth } }), {}, 1000 + n));
    auto entries = quoll::agent_pending::list();
    ASSERT_EQ(entries.size(), 50u);
    EXPECT_EQ(entries.front().hash, hash_of(51));
    EXPECT_EQ(entries.back().hash, hash_of(2));

    // Among entries seen at the same time, the first in hash order goes.
    quoll::agent_pending::clear_for_test();
    // The hashes run from 99 down to 49 with equal times. The last one recorded, 49, is the lowest
    // and so is itself the one dropped, leaving 50 to 99.
    for (int n = 1; n <= 51; ++n)
        record_at(blocked_request(hash_of(100 - n), { { "u", "{{k}}", Placement::Auth } }), {}, 7);
    entries = quoll::agent_pending::list();
    ASSERT_EQ(entries.size(), 50u);
    EXPECT_EQ(entries.front().hash, hash_of(50));
    EXPECT_EQ(entries.back().hash, hash_of(99));

    // A request older than every queued one is evicted at once.
    EXPECT_FALSE(record_at(blocked_request(hash_of(500), { { "u", "{{k}}", Placement::Auth } }), {}, 1));
    // The queue is still full, with the newcomer gone. A false from record_at can thus mean that
    // there was nothing to block or that the entry did not stay.
    EXPECT_EQ(quoll::agent_pending::list().size(), 50u);
}

TEST_F(Pending, SortsNewestFirstAndDismisses)
{
    // Hashes 3 and 2 share the time 5, so the hash decides between them, while 1 leads with the
    // time 9.
    record_at(blocked_request(hash_of(3), { { "u", "{{k}}", Placement::Auth } }), {}, 5);
    record_at(blocked_request(hash_of(1), { { "u", "{{k}}", Placement::Auth } }), {}, 9);
    record_at(blocked_request(hash_of(2), { { "u", "{{k}}", Placement::Auth } }), {}, 5);
    std::vector<std::string> order;
    for (const auto& entry : quoll::agent_pending::list())
        order.push_back(entry.hash);
    EXPECT_EQ(order, (std::vector<std::string> { hash_of(1), hash_of(2), hash_of(3) }));
    Heard::shared().take();

    // An unknown hash changes nothing, so the listener must not be called.
    quoll::agent_pending::dismiss(hash_of(42));
    EXPECT_TRUE(Heard::shared().take().empty());
    quoll::agent_pending::dismiss(hash_of(2));
    EXPECT_EQ(Heard::shared().take(), (std::vector<std::vector<std::string>> { { hash_of(1), hash_of(3) } }));
}

TEST_F(Pending, BlockedRequestsCanNeverBeApproved)
{
    DataFolder data;
    struct Case {
        const char* name;
        BlockedRequest request;
        std::string blocked;
    };
    auto in_host = blocked_request(hash_of(1), { { "h", "{{host}}", Placement::Host } });
    // Replaces the violations made by the helper, which would describe the secret as merely
    // unbound, something an approval can cure.
    in_host.violations = { Violation::in_scheme_or_host("{{host}}"), Violation::not_approved() };
    const std::vector<Case> cases = {
        { "a secret in the host", in_host, "{{host}} forms part of the URL's host, so it can never be sent" },
        { "plain http to a host that is not loopback",
            blocked_request(hash_of(2), { { "u", "{{k}}", Placement::Auth } }, "http://api.example.com/x"),
            "this destination can't be allowed: `http://api.example.com`: plain http is only allowed for localhost; use "
            "https" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A request that can't be approved is queued all the same, so that the entry can carry the
        // reason.
        ASSERT_TRUE(record_at(c.request, {}, 1));
        auto entries = quoll::agent_pending::list();
        // Searched by hash because the first case is still queued when the second one runs.
        auto entry = std::ranges::find(entries, c.request.shape_hash, &PendingApproval::hash);
        ASSERT_NE(entry, entries.end());
        EXPECT_EQ(entry->blocked, c.blocked);
        // Passing true confirms risky placements, so the refusal can't come from a missing
        // confirmation.
        auto approved = approve_at(c.request.shape_hash, true, 2);
        ASSERT_FALSE(approved.has_value());
        EXPECT_EQ(approved.error().message(), c.blocked);
    }
    // A refused approval must not leave a policy file behind.
    EXPECT_FALSE(std::filesystem::exists(data.file("agent-policy.json")));
    auto gone = approve_at(hash_of(77), true, 2);
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().message(), "this request is no longer waiting for approval");
}

TEST_F(Pending, ApprovingBindsTheGrantsAndFilesTheShape)
{
    DataFolder data;
    AgentPolicy existing;
    // This secret already has a label and a placement but a different origin, so approving has to
    // extend the binding and not replace it.
    existing.bindings["named"] = Binding { "Prod key", { pattern("https://other.example") }, { Placement::Auth } };
    ASSERT_TRUE(existing.save().has_value());

    auto request = blocked_request(hash_of(1),
        { { "tok", "Bearer token", Placement::Auth }, { "var", "{{key}}", Placement::Query },
            { "named", "API key", Placement::Auth } });
    // The current policy is passed in because the grants are worked out against it when the
    // request is recorded.
    ASSERT_TRUE(record_at(request, AgentPolicy::load(), 10));

    // The query placement of "var" is risky. Without confirmation the whole approval is refused,
    // including the grants that are not risky, and the stored policy stays as it was.
    auto refused = approve_at(hash_of(1), false, 20);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "confirm the highlighted placements first: servers often echo them back");
    EXPECT_EQ(AgentPolicy::load(), existing);

    ASSERT_TRUE(approve_at(hash_of(1), true, 20).has_value());
    EXPECT_TRUE(quoll::agent_pending::list().empty());
    auto policy = AgentPolicy::load();
    // A new binding receives auth, header and TLS even though only auth was asked for. Its label
    // combines the use with the name of the request, whereas a {{key}} label is kept alone.
    EXPECT_EQ(policy.bindings.at("tok"),
        (Binding { "Bearer token \u00B7 Get user", { pattern("https://api.example.com") },
            { Placement::Auth, Placement::Header, Placement::Tls } }));
    // The risky placement is added after the three standard ones.
    EXPECT_EQ(policy.bindings.at("var"),
        (Binding { "{{key}}", { pattern("https://api.example.com") },
            { Placement::Auth, Placement::Header, Placement::Tls, Placement::Query } }));
    // An existing binding gains only the new origin; its label and its placements are left alone.
    EXPECT_EQ(policy.bindings.at("named"),
        (Binding { "Prod key", { pattern("https://other.example"), pattern("https://api.example.com") },
            { Placement::Auth } }));
    auto approvals = quoll::agent_trust::Ledger::load().list("/ws");
    ASSERT_EQ(approvals.size(), 1u);
    // The approval carries 20, the time of approving, and not 10, the time the request was seen.
    EXPECT_EQ(approvals[0], (quoll::agent_trust::Approval { hash_of(1), "users/get.request.yaml", "Get user", 20 }));
}

TEST_F(Pending, ApprovingCapturesOnlyFilesTheShape)
{
    DataFolder data;
    // There are no secrets in use, but the not-approved violation from the helper is enough to
    // queue the request.
    auto request = blocked_request(hash_of(9), {});
    request.captures = { model::Capture { model::CaptureSource::Body, "/token", "tok" } };
    ASSERT_TRUE(record_at(request, {}, 10));
    auto entries = quoll::agent_pending::list();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].captures, std::vector<std::string> { "body /token → {{tok}}" });
    EXPECT_TRUE(entries[0].grants.empty());

    // With no grants there is nothing risky to confirm, so false is accepted.
    ASSERT_TRUE(approve_at(hash_of(9), false, 11).has_value());
    EXPECT_TRUE(AgentPolicy::load().bindings.empty());
    EXPECT_TRUE(quoll::agent_trust::Ledger::load().is_approved("/ws", hash_of(9)));
    EXPECT_TRUE(quoll::agent_pending::list().empty());
}

TEST_F(Pending, ALedgerThatCannotBeSavedKeepsTheEntryQueued)
{
    DataFolder data;
    auto request = blocked_request(hash_of(5), { { "tok", "Bearer token", Placement::Auth } });
    ASSERT_TRUE(record_at(request, {}, 10));
    // The ledger's lock file cannot be opened while a folder stands in its place.
    std::filesystem::create_directories(data.file("agent-approvals.json.lock"));

    auto approved = approve_at(hash_of(5), false, 11);
    ASSERT_FALSE(approved.has_value());
    EXPECT_TRUE(approved.error().message().starts_with("can't save approvals: ")) << approved.error().message();
    // The policy is written before the ledger, so the binding is already stored when the ledger
    // fails. Approving again must therefore cope with a binding that exists.
    EXPECT_TRUE(AgentPolicy::load().bindings.contains("tok"));
    // The entry leaves the queue only after the ledger has been saved, which is what makes a
    // second try possible.
    EXPECT_EQ(quoll::agent_pending::list().size(), 1u);

    // Once the ledger can be written, approving again completes.
    std::filesystem::remove_all(data.file("agent-approvals.json.lock"));
    ASSERT_TRUE(approve_at(hash_of(5), false, 12).has_value());
    EXPECT_TRUE(quoll::agent_trust::Ledger::load().is_approved("/ws", hash_of(5)));
    EXPECT_TRUE(quoll::agent_pending::list().empty());
}
