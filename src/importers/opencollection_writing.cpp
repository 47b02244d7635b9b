/*
 * Turns a sorted tree of collection nodes into folders and request files, and environment
 * documents into environment files, all saved through the store. write_nodes handles one folder
 * level: it sorts the entries, hands each to write_request or write_folder, and write_folder calls
 * back into write_nodes for its children. Each level has its own FolderWrite, while the report,
 * the progress and the secret access are passed by reference through the whole walk. The order
 * file comes last at each level, because its keys are known only once the entries have their final
 * file names.
 */
#include "importers/opencollection_writing.h"

#include "importers/import_guards.h"
#include "importers/import_helpers.h"
#include "importers/opencollection_reading.h"
#include "importers/opencollection_request.h"
#include "store/ops/environment_ops.h"
#include "store/ops/names.h"
#include "store/ops/request_ops.h"
#include "store/scan/order.h"
#include "util/uuid.h"

#include <algorithm>
#include <limits>
#include <system_error>

namespace quoll::opencollection {

namespace fs = std::filesystem;
using importer::Document;
using importer::ImportError;
using importer::ImportReport;

// Stands in for a missing or blank name when the file is written, and for a missing one in the
// report.
static constexpr std::string_view IMPORTED_ENVIRONMENT = "Imported Environment";

// The state of one folder while its entries are written.
struct FolderWrite {
    // Only borrowed: the path belongs to the caller of write_nodes and has to outlive the loop
    // over the entries.
    const fs::path& folder;
    UsedNames folder_names;
    // Directory names and request file names without their suffix, in the order the entries were
    // written.
    std::vector<std::string> order_keys;
};

// Unnumbered entries sort after every numbered one.
static int64_t order_number(const Node& node)
{
    // With numbers 2, none and 1 the entries come out as 1, 2, none. Several unnumbered entries
    // tie here and are then sorted by name.
    return node.seq.value_or(std::numeric_limits<int64_t>::max());
}

// The name an entry is shown under: a request's own name, a folder's as read.
static std::string display_name(const Node& node)
{
    return node.kind == Node::Kind::Request ? request_name(*node.document, node.name) : node.name;
}

// Sorts indices instead of nodes, so each display name is worked out once and each node is moved
// once. For "b" with number 2, "a" without a number and "c" with number 1, the index order becomes
// 2, 0, 1, which gives c, b, a.
static void sort_nodes(Nodes& nodes)
{
    std::vector<size_t> order(nodes.size());
    std::vector<std::string> names;
    names.reserve(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        order[i] = i;
        names.push_back(display_name(nodes[i]));
    }
    // The sort is stable, so entries with the same number and the same name keep their order in
    // the document.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        int64_t left = order_number(nodes[a]);
        int64_t right = order_number(nodes[b]);
        if (left != right)
            return left < right;
        return names[a] < names[b];
    });
    Nodes sorted;
    sorted.reserve(nodes.size());
    for (size_t i : order)
        sorted.push_back(std::move(nodes[i]));
    nodes = std::move(sorted);
}

// The key must match the file on disk, so it is cut from the saved path and not taken from the
// request's name, which may have been changed to find a free file. A name without the suffix is
// returned whole.
static std::string order_key_of(const fs::path& request_file)
{
    std::string name = request_file.filename().string();
    if (name.ends_with(store::REQUEST_FILE_SUFFIX))
        name.resize(name.size() - store::REQUEST_FILE_SUFFIX.size());
    return name;
}

// The credentials are dealt with before the save, since the file is written from this same request
// object. The order key and both counters change only after the save has succeeded, so a failed
// request is not counted.
static std::expected<void, ImportError> write_request(const Node& node, FolderWrite& state, ImportReport& report,
    ProgressState& progress, store::SecretAccess& access)
{
    store::StoredRequest request = build_request(*node.document, node.name, report);
    importer::warn_about_local_files(request.body, request.name, report);
    importer::protect_credentials(request.auth, access);
    // A path nothing occupies: the store would take a file that is there as
    // this request's earlier version and replace it.
    auto path = store::unique_request_path(state.folder, request.name, std::nullopt);
    if (!path)
        return std::unexpected(ImportError::from_store(path.error()));
    auto saved = store::save_request(*path, request, access);
    if (!saved)
        return std::unexpected(ImportError::from_store(saved.error()));
    state.order_keys.push_back(order_key_of(*saved));
    report.requests += 1;
    progress.done += 1;
    if (progress.callback)
        progress.callback(progress.done, progress.total);
    return {};
}

// Creates the directory, saves its settings and only then descends into the children, whose files
// need the directory to exist.
static std::expected<void, ImportError> write_folder(Node& node, FolderWrite& state, ImportReport& report,
    ProgressState& progress, store::SecretAccess& access)
{
    // The name is cleaned first and made unique second: cleaning can turn two different names into
    // the same one, which the other order would miss.
    std::string name = unique(store::sanitize_name(node.name), state.folder_names);
    fs::path path = state.folder / name;
    std::error_code error;
    fs::create_directories(path, error);
    if (error)
        return std::unexpected(ImportError::folder_not_created(store::display_path(path)));
    store::FolderSettings settings = folder_settings(*node.document, report);
    importer::protect_credentials(settings.auth, access);
    if (auto saved = store::save_folder_settings(path, settings, access); !saved)
        return std::unexpected(ImportError::from_store(saved.error()));
    report.folders += 1;
    state.order_keys.push_back(name);
    return write_nodes(path, node.children, report, progress, access);
}

std::expected<void, ImportError> write_nodes(const fs::path& folder, Nodes& nodes, ImportReport& report,
    ProgressState& progress, store::SecretAccess& access)
{
    sort_nodes(nodes);
    // Looks at this level only. A number on an entry in a sub-folder does not cause an order file
    // to be written here.
    bool ordered = std::any_of(nodes.begin(), nodes.end(), [](const Node& node) { return node.seq.has_value(); });
    FolderWrite state { folder, {}, {} };
    for (Node& node : nodes) {
        auto written = node.kind == Node::Kind::Request ? write_request(node, state, report, progress, access)
                                                        : write_folder(node, state, report, progress, access);
        // Leaving here skips the order file of this folder, and of each folder above it, as the
        // error passes up through write_folder.
        if (!written)
            return written;
    }
    // Without numbers the store's own ordering (by name) shows the entries
    // just as they were written, and one entry needs no order.
    if (!ordered || state.order_keys.size() < 2)
        return {};
    if (auto order = store::write_order(folder, state.order_keys); !order)
        return std::unexpected(ImportError::from_store(order.error()));
    return {};
}

std::expected<fs::path, ImportError> write_environment(const fs::path& root, const Document& document,
    ImportReport& report, store::SecretAccess& access)
{
    // A name of nothing but blanks is trimmed to empty and then treated like a missing one.
    const std::string* text_name = importer::text_member(&document, "name");
    std::string name = text_name ? std::string(trimmed(*text_name)) : std::string();
    if (name.empty())
        name = IMPORTED_ENVIRONMENT;

    store::Environment environment;
    environment.id = uuid::new_v4();
    auto free_name = importer::free_environment_name(root, name);
    if (!free_name)
        return std::unexpected(free_name.error());
    // From here on the free name is used for both the environment and its file, while the wanted
    // name is kept for the comparison and the warning.
    environment.name = std::move(*free_name);
    if (environment.name != name)
        report.warnings.push_back(
            "environment '" + name + "' already exists — imported as '" + environment.name + "'");
    const Document* color = importer::member(document, "color");
    environment.color = color ? value_to_string(*color) : std::string();
    environment.variables = variables_of(importer::list_member(&document, "variables"));

    fs::path file = store::environment_file(root, environment.name);
    auto saved = store::save_environment(file, environment, access);
    if (!saved)
        return std::unexpected(ImportError::from_store(saved.error()));
    report.environments += 1;
    return file;
}

// The report is local, so when the write fails the caller gets the error alone, without the
// warnings collected until then.
std::expected<ImportReport, ImportError> import_environment(const fs::path& root, const Document& document,
    store::SecretAccess& access)
{
    ImportReport report;
    if (auto written = write_environment(root, document, report, access); !written)
        return std::unexpected(written.error());
    const std::string* name = importer::text_member(&document, "name");
    report.name = name ? *name : std::string(IMPORTED_ENVIRONMENT);
    if (const Document* variables = importer::list_member(&document, "variables"))
        report.variables = static_cast<uint64_t>(std::count_if(variables->begin(), variables->end(),
            [](const Document& entry) { return importer::text_member(&entry, "name") != nullptr; }));
    return report;
}

}
