#include "commands/table.h"

#include "commands/row_internal.h"
#include "commands/table_rows_internal.h"

#include <algorithm>
#include <cstring>

namespace quoll::commands {

// Longest command name the lookup index covers; row names are checked against it.
constexpr size_t MAX_NAME_BYTES = 48;

std::string_view shared_object_name(SharedObject object)
{
    switch (object) {
    case SharedObject::WorkspaceGuard:
        return "WorkspaceGuard";
    case SharedObject::LaunchPath:
        return "LaunchPath";
    case SharedObject::ScriptTrust:
        return "ScriptTrust";
    case SharedObject::ScriptSecrets:
        return "ScriptSecrets";
    case SharedObject::McpTrust:
        return "McpTrust";
    case SharedObject::Terms:
        return "Terms";
    case SharedObject::AppHandle:
        return "application handle";
    }
    std::unreachable();
}

// The table, in the order its families are added. A command joins it with
// one row in its family's row file and its body in the family's file; the
// golden list in the tests grows with it.
static std::vector<Row> make_rows()
{
    std::vector<Row> rows;
    add_workspace_rows(rows);
    add_history_rows(rows);
    add_request_rows(rows);
    add_secret_rows(rows);
    add_git_rows(rows);
    add_import_rows(rows);
    add_settings_rows(rows);
    add_agent_rows(rows);
    add_host_rows(rows);
    add_dialog_rows(rows);
    add_live_rows(rows);
    return rows;
}

const std::vector<Row>& rows()
{
    static const std::vector<Row> table = make_rows();
    return table;
}

namespace {

// The rows ordered by name length, with where each length starts, so a
// lookup compares only names of the called name's length.
struct Index {
    std::vector<const Row*> by_length;
    std::array<uint16_t, MAX_NAME_BYTES + 2> first {};

    Index()
    {
        for (const auto& row : rows()) {
            assert(!row.name.empty() && row.name.size() <= MAX_NAME_BYTES && "row names fit the lookup index");
            by_length.push_back(&row);
        }
        std::sort(by_length.begin(), by_length.end(), [](const Row* a, const Row* b) {
            return a->name.size() != b->name.size() ? a->name.size() < b->name.size() : a->name < b->name;
        });
        size_t at = 0;
        for (size_t length = 0; length <= MAX_NAME_BYTES + 1; ++length) {
            while (at < by_length.size() && by_length[at]->name.size() < length)
                ++at;
            first[length] = static_cast<uint16_t>(at);
        }
    }
};

}

static const Index& index()
{
    static const Index made;
    return made;
}

const Row* find_row(std::string_view name)
{
    if (name.empty() || name.size() > MAX_NAME_BYTES)
        return nullptr;
    const Index& rows_by_length = index();
    for (size_t at = rows_by_length.first[name.size()]; at < rows_by_length.first[name.size() + 1]; ++at) {
        const Row* candidate = rows_by_length.by_length[at];
        if (std::memcmp(candidate->name.data(), name.data(), name.size()) == 0)
            return candidate;
    }
    return nullptr;
}

std::string describe_table()
{
    std::vector<const Row*> sorted;
    for (const auto& row : rows())
        sorted.push_back(&row);
    std::sort(sorted.begin(), sorted.end(), [](const Row* a, const Row* b) { return a->name < b->name; });
    std::string out;
    for (const Row* row : sorted) {
        out += row->name;
        out += row->mode == Mode::Immediate ? " immediate" : " task";
        for (size_t i = 0; i < row->arguments.size(); ++i) {
            out += i == 0 ? " " : ", ";
            out += std::string(row->arguments[i].key) + ": " + row->arguments[i].type;
        }
        for (size_t i = 0; i < row->shared.size(); ++i) {
            out += i == 0 ? " | " : ", ";
            out += shared_object_name(row->shared[i]);
        }
        out += '\n';
    }
    return out;
}

}
