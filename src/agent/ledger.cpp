/*
 * Remembers which request shapes the user approved, as lists of approvals grouped by workspace
 * root and kept in one JSON file. The query and edit methods work only on the ledger in memory; a
 * change reaches the disk through `update_ledger`, which hands the file's current content to a
 * callback. Loading and updating share `interpret`, so both read a damaged file the same way.
 */
#include "agent/agent_trust.h"

#include "agent/state_file_internal.h"
#include "codec/codec.h"
#include "store/pointer.h"
#include "util/utf8.h"

#include <algorithm>

namespace quoll::agent_trust {

namespace fs = std::filesystem;

static constexpr std::string_view LEDGER_FILE_NAME = "agent-approvals.json";

// Resolving links and relative parts gives two spellings of one folder the same key. When that
// fails, for instance because the folder does not exist, the path is used as given.
std::string root_key(const fs::path& root)
{
    std::error_code error;
    fs::path canonical = fs::canonical(root, error);
    return utf8::to_valid(error ? root.native() : canonical.native());
}

std::optional<fs::path> ledger_path()
{
    return pointer::app_data_file(LEDGER_FILE_NAME);
}

bool Ledger::is_approved(const fs::path& root, std::string_view hash) const
{
    auto found = approvals.find(root_key(root));
    if (found == approvals.end())
        return false;
    return std::ranges::any_of(found->second, [&](const Approval& approval) { return approval.hash == hash; });
}

std::vector<Approval> Ledger::list(const fs::path& root) const
{
    auto found = approvals.find(root_key(root));
    if (found == approvals.end())
        return {};
    return found->second;
}

void Ledger::approve(const fs::path& root, Approval approval)
{
    // Creates the list on a root's first approval. An earlier approval of the same hash is dropped
    // first, so approving again replaces its details and moves it to the end.
    auto& list = approvals[root_key(root)];
    std::erase_if(list, [&](const Approval& earlier) { return earlier.hash == approval.hash; });
    list.push_back(std::move(approval));
}

bool Ledger::revoke(const fs::path& root, std::string_view hash)
{
    auto found = approvals.find(root_key(root));
    if (found == approvals.end())
        return false;
    size_t removed = std::erase_if(found->second, [&](const Approval& approval) { return approval.hash == hash; });
    // A root whose last approval goes is removed too, so no empty list stays behind. `found` must
    // not be used after this, which is why the count was taken before.
    if (found->second.empty())
        approvals.erase(found);
    return removed > 0;
}

// The ledger a file stands for, and whether the file must be kept aside.
// Whatever cannot be used reads as no approvals, which asks the user again.
static agent::Interpreted<Ledger> interpret(const agent::StateFileText& file)
{
    switch (file.status) {
    case agent::StateFileText::Status::Missing:
        return {};
    case agent::StateFileText::Status::Unusable:
        return { Ledger {}, true };
    case agent::StateFileText::Status::Read:
        break;
    }
    auto ledger = codec::from_json_text<Ledger>(file.text);
    if (!ledger)
        return { Ledger {}, true };
    return { std::move(*ledger), false };
}

Ledger Ledger::load()
{
    auto path = ledger_path();
    if (!path)
        return {};
    return interpret(agent::read_state_file(*path)).value;
}

std::expected<void, agent::AgentFileError> update_ledger(const std::function<bool(Ledger&)>& change)
{
    return agent::update_state_file<Ledger>(ledger_path(), agent::AgentFileError::Code::ApprovalsNotSaved, interpret, change);
}

std::expected<void, agent::AgentFileError> Ledger::save() const
{
    // The callback ignores what was just read and overwrites it, so approvals added to the file
    // since this ledger was loaded are lost.
    return update_ledger([this](Ledger& current) {
        current = *this;
        return true;
    });
}

}
