#include "importers/opencollection_import.h"

#include "importers/import_folders_internal.h"
#include "importers/import_guards.h"
#include "importers/import_helpers.h"
#include "importers/opencollection_reading.h"
#include "importers/opencollection_recognition.h"
#include "importers/opencollection_request.h"
#include "importers/opencollection_writing.h"
#include "store/ops/folder_ops.h"
#include "store/ops/names.h"
#include "store/ops/request_ops.h"
#include "util/batched_flush.h"
#include "util/utf8.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <system_error>

namespace quoll::opencollection {

namespace fs = std::filesystem;
using importer::Document;
using importer::ImportError;
using importer::ImportReport;

// Environment documents beside a collection's requests live in this folder,
// found under exactly this name.
static constexpr std::string_view ENVIRONMENTS_FOLDER = "environments";

// The collection folder of a folder import: the folder that holds the picked
// meta file. Nothing for a document import.
static std::optional<fs::path> collection_folder_of(const fs::path& picked)
{
    std::string name = picked.filename().string();
    if (!utf8::is_valid(name) || !is_meta_name(name))
        return std::nullopt;
    fs::path parent = picked.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

static bool has_text(const std::string* text)
{
    return text && std::any_of(text->begin(), text->end(), [](char c) { return !std::isspace(static_cast<unsigned char>(c)); });
}

static std::string collection_name(const Document& document, const std::optional<fs::path>& folder,
    const fs::path& picked)
{
    const std::string* name = importer::text_member(importer::member(document, "info"), "name");
    if (has_text(name))
        return *name;
    if (folder) {
        std::string last = folder->filename().string();
        if (!last.empty() && utf8::is_valid(last))
            return last;
    }
    return file_stem(picked);
}

static std::expected<ImportReport, ImportError> import_single_request(const fs::path& target, const Document& document,
    const fs::path& picked, const importer::Progress& progress, store::SecretAccess& access)
{
    ImportReport report;
    store::StoredRequest request = build_request(document, file_stem(picked), report);
    report.name = request.name;
    importer::warn_about_local_files(request.body, request.name, report);
    importer::protect_credentials(request.auth, access);
    // A request file of its own: one already there is never taken as this request's earlier version.
    auto path = store::unique_request_path(target, request.name, std::nullopt);
    if (!path)
        return std::unexpected(ImportError::from_store(path.error()));
    auto saved = store::save_request(*path, request, access);
    if (!saved)
        return std::unexpected(ImportError::from_store(saved.error()));
    report.requests = 1;
    if (progress)
        progress(1, 1);
    return report;
}

static Nodes read_tree(const Document& document, const std::optional<fs::path>& folder, ImportReport& report)
{
    const Document* items = importer::list_member(&document, "items");
    if (items && !items->empty())
        return nodes_from_items(*items, report);
    if (folder)
        return nodes_from_dir(*folder, 0, report);
    return {};
}

// The collection's environments: those of its "config", then the files of
// its "environments" folder, in byte order of their names.
static std::vector<Document> environment_documents(const Document& document, const std::optional<fs::path>& folder,
    ImportReport& report)
{
    std::vector<Document> out;
    if (const Document* listed = importer::list_member(importer::member(document, "config"), "environments"))
        out.insert(out.end(), listed->begin(), listed->end());
    if (!folder)
        return out;

    std::error_code error;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(*folder / ENVIRONMENTS_FOLDER, error), end; !error && it != end; it.increment(error))
        files.push_back(it->path());
    // A collection without the folder, or one that cannot be listed, simply has no environment files.
    if (error)
        files.clear();
    std::sort(files.begin(), files.end(),
        [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    for (const fs::path& file : files) {
        std::string name = utf8::to_valid(file.filename().native());
        if (!is_yaml(name) || name.starts_with("."))
            continue;
        auto environment = read_document(file);
        if (!environment) {
            report.warnings.push_back("environment '" + name + "': " + environment.error().message());
            continue;
        }
        if (!*environment)
            continue;
        Document& read = **environment;
        if (read.is_object() && !importer::text_member(&read, "name"))
            read["name"] = file_stem(file);
        out.push_back(std::move(read));
    }
    return out;
}

// Removes the environment files this import wrote, with the secret values
// they moved into the secret store; the first failure is the answer.
static std::expected<void, store::StoreError> remove_environments(const std::vector<fs::path>& files,
    store::SecretAccess& access)
{
    for (const fs::path& file : files)
        if (auto removed = store::delete_item(file, access); !removed)
            return removed;
    return {};
}

// Writes the requests and folders into the new top folder, then the
// environments into the root. When an environment fails, those written
// before it go again, so the failed import leaves none of its files.
static std::expected<void, ImportError> write_collection(const fs::path& root, const fs::path& top,
    const Document& document, const std::optional<fs::path>& folder, Nodes& nodes, ImportReport& report,
    const importer::Progress& progress, store::SecretAccess& access)
{
    {
        // Everything below the new folder is new, so its files are flushed
        // once at the end instead of one by one.
        util::BatchedFlush batch(top);
        ProgressState state { progress, 0, count_requests(nodes) };
        if (auto written = write_nodes(top, nodes, report, state, access); !written)
            return written;
        if (auto error = batch.finish())
            return std::unexpected(ImportError::from_store(store::io_error(top, error)));
    }

    std::vector<fs::path> written_files;
    for (const Document& environment : environment_documents(document, folder, report)) {
        auto written = write_environment(root, environment, report, access);
        if (!written) {
            if (auto removed = remove_environments(written_files, access); !removed)
                return std::unexpected(ImportError::from_store(store::StoreError::message_text(written.error().message()
                    + "; the environments imported before it could not be removed: " + removed.error().message())));
            return std::unexpected(written.error());
        }
        written_files.push_back(std::move(*written));
    }
    return {};
}

std::expected<ImportReport, ImportError> import(const fs::path& root, const fs::path& target, const Document& document,
    const std::string& file_path, const importer::Progress& progress, store::SecretAccess& access)
{
    fs::path picked(file_path);
    std::optional<fs::path> folder = collection_folder_of(picked);
    if (!folder && !importer::member(document, "items") && request_block(document))
        return import_single_request(target, document, picked, progress, access);

    ImportReport report;
    report.name = collection_name(document, folder, picked);
    Nodes nodes = read_tree(document, folder, report);
    if (nodes.empty())
        report.warnings.push_back("collection contains no requests");

    store::FolderSettings settings = folder_settings(document, report);
    report.variables = settings.variables.size();
    importer::protect_credentials(settings.auth, access);
    auto top = importer::create_top_folder(target, report.name, settings, report, access);
    if (!top)
        return std::unexpected(top.error());
    if (auto written = write_collection(root, *top, document, folder, nodes, report, progress, access); !written)
        return std::unexpected(importer::abandon_import(*top, std::move(written.error()), access));
    return report;
}

}
