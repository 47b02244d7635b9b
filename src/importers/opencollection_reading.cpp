/*
 * Reads a collection into a tree of folder and request nodes, either from a directory or from a
 * nested "items" list. The directory path parses one file per node, with nodes_from_dir and
 * folder_node calling each other for sub-folders, and every such node owns its document. The list
 * path only points into the document it was given, which must therefore outlive the nodes.
 * Unreadable or foreign entries are reported and skipped, so one bad file does not stop the
 * import.
 */
#include "importers/opencollection_reading.h"

#include "importers/import_file.h"
#include "importers/import_helpers.h"
#include "importers/opencollection_recognition.h"
#include "store/store_error.h"
#include "util/utf8.h"
#include "util/ascii.h"

#include <algorithm>
#include <limits>
#include <system_error>

namespace quoll::opencollection {

namespace fs = std::filesystem;
using importer::Document;

static constexpr std::string_view UNTITLED = "Untitled";
// The result is a view into the argument and lives only as long as that text. For " a b " the
// first kept position is 1 and the last 3, giving the three characters "a b". Text of nothing but
// white space gives an empty view.
std::string_view trimmed(std::string_view text)
{
    size_t first = text.find_first_not_of(WHITE_SPACE);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(WHITE_SPACE) - first + 1);
}

static bool is_blank(std::string_view text)
{
    return trimmed(text).empty();
}

// There are three outcomes to tell apart: an error when the file cannot be read or parsed, an
// empty optional for a blank file, and a document. Callers have to test both layers before
// dereferencing twice.
std::expected<std::optional<Document>, importer::ImportError> read_document(const fs::path& path)
{
    auto text = importer::read_import_file(path.string());
    if (!text)
        return std::unexpected(text.error());
    if (is_blank(*text))
        return std::optional<Document>();
    auto document = importer::parse_document(*text);
    if (!document)
        return std::unexpected(document.error());
    return std::optional<Document>(std::move(*document));
}

// A name of only white space counts as missing and gives way to the fallback, which is returned
// untrimmed.
std::string request_name(const Document& document, std::string_view fallback)
{
    const std::string* name = importer::text_member(importer::member(document, "info"), "name");
    if (name && !is_blank(*name))
        return std::string(trimmed(*name));
    return std::string(fallback);
}

std::string file_stem(const fs::path& path)
{
    // Only the last extension goes, so "users.list.yml" gives "users.list". A name that is not
    // valid UTF-8 is replaced as a whole instead of being repaired.
    std::string stem = path.filename().stem().string();
    if (stem.empty() || !utf8::is_valid(stem))
        return std::string(UNTITLED);
    return stem;
}

std::optional<int64_t> seq_of(const Document& document)
{
    const Document* seq = importer::member(importer::member(document, "info"), "seq");
    if (!seq)
        return std::nullopt;
    // Must be tested before the general integer case, which holds for unsigned values too. Without
    // the range check 18446744073709551615 would turn into -1; here it counts as having no
    // sequence number, as do fractions and texts.
    if (seq->is_number_unsigned()) {
        auto value = seq->get<uint64_t>();
        if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return std::nullopt;
        return static_cast<int64_t>(value);
    }
    if (seq->is_number_integer())
        return seq->get<int64_t>();
    return std::nullopt;
}

// Folders add nothing themselves, only the requests below them. The importer uses the sum as the
// total for its progress callback.
uint64_t count_requests(const Nodes& nodes)
{
    uint64_t count = 0;
    for (const Node& node : nodes)
        count += node.kind == Node::Kind::Request ? 1 : count_requests(node.children);
    return count;
}

static Node owning_node(Node::Kind kind, std::optional<int64_t> seq, std::string name, Document document)
{
    Node node;
    node.kind = kind;
    node.seq = seq;
    node.name = std::move(name);
    // The document lives on the heap so that its address survives when the node is moved, for
    // instance as a vector of nodes grows. That keeps the plain pointer set next valid.
    node.owned = std::make_unique<const Document>(std::move(document));
    node.document = node.owned.get();
    return node;
}

// The first of "folder.yml" and "folder.yaml" that reads into a document;
// one that does not read is passed over without a word, as a folder without
// a description is still a folder.
static std::optional<Document> folder_meta(const fs::path& folder)
{
    for (std::string_view name : { "folder.yml", "folder.yaml" }) {
        auto document = read_document(folder / name);
        if (document && *document)
            return std::move(**document);
    }
    return std::nullopt;
}

static Node folder_node(const fs::path& folder, const std::string& entry_name, uint64_t depth,
    importer::ImportReport& report)
{
    std::optional<Document> meta = folder_meta(folder);
    std::string name = entry_name;
    std::optional<int64_t> seq;
    if (meta) {
        const std::string* meta_name = importer::text_member(importer::member(*meta, "info"), "name");
        if (meta_name && !is_blank(*meta_name))
            name = *meta_name;
        // Name and sequence number are taken out here because the description is moved into the
        // node below. A folder without a description gets a default-constructed document.
        seq = seq_of(*meta);
    }
    Node node = owning_node(Node::Kind::Folder, seq, std::move(name), meta ? std::move(*meta) : Document());
    // The added level is what lets nodes_from_dir stop at its limit.
    node.children = nodes_from_dir(folder, depth + 1, report);
    return node;
}

static void add_request_file(const fs::path& file, const std::string& entry_name, Nodes& nodes,
    importer::ImportReport& report)
{
    auto document = read_document(file);
    if (!document) {
        report.warnings.push_back("'" + entry_name + "': " + document.error().message());
        return;
    }
    // A blank file is passed over silently, unlike one that fails to parse or holds no request.
    if (!*document)
        return;
    if (!request_block(**document)) {
        report.warnings.push_back("'" + entry_name + "' is not an OpenCollection request — skipped");
        return;
    }
    // Read before the call below moves the document away.
    std::optional<int64_t> seq = seq_of(**document);
    nodes.push_back(owning_node(Node::Kind::Request, seq, file_stem(file), std::move(**document)));
}

Nodes nodes_from_dir(const fs::path& folder, uint64_t depth, importer::ImportReport& report)
{
    // The collection folder itself has depth 0. A folder whose contents lie beyond the limit still
    // gets its node, but without children.
    if (depth >= MAX_FOLDER_DEPTH) {
        warn_once(report,
            "collection nests deeper than " + std::to_string(MAX_FOLDER_DEPTH) + " folders — deeper items skipped");
        return {};
    }

    std::error_code error;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    // A listing that breaks off midway is dropped entirely, so a partial folder is not mistaken
    // for a complete one.
    if (error) {
        report.warnings.push_back("could not read folder '" + store::display_path(folder) + "'");
        return {};
    }
    // Directory iteration has no defined order; sorting by file name makes repeated imports
    // produce the same sequence of nodes and warnings.
    std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
        return a.path().filename().native() < b.path().filename().native();
    });

    Nodes nodes;
    for (const auto& entry : entries) {
        std::string name = utf8::to_valid(entry.path().filename().native());
        fs::file_status status = entry.symlink_status(error);
        // Links may lead anywhere, also out of the collection or round in a
        // circle; hidden entries are tool state (".git"), never content.
        if (error || fs::is_symlink(status) || name.starts_with("."))
            continue;
        // Checked before the file name, so a directory called "a.yml" is treated as a folder.
        if (fs::is_directory(status)) {
            // At the top level this folder holds environments, which are not requests and are read
            // separately. Deeper down the name has no special meaning.
            if (depth == 0 && ascii::equals_ignoring_case(name, "environments"))
                continue;
            nodes.push_back(folder_node(entry.path(), name, depth, report));
            continue;
        }
        // Files describing the collection or a folder are left out here; they would otherwise be
        // examined as requests.
        if (is_yaml(name) && !is_meta_name(name))
            add_request_file(entry.path(), name, nodes, report);
    }
    return nodes;
}

static std::string folder_item_name(const Document& item)
{
    const std::string* name = importer::text_member(importer::member(item, "info"), "name");
    return name ? *name : "Folder";
}

Nodes nodes_from_items(const Document& items, importer::ImportReport& report)
{
    Nodes nodes;
    for (const Document& item : items) {
        if (!item.is_object())
            continue;
        const Document* children = importer::list_member(&item, "items");
        const std::string* type = importer::text_member(importer::member(item, "info"), "type");
        // The folder test comes first, so an item with an "items" list is a folder even if it also
        // holds a request block. One marked "folder" without a list becomes an empty folder.
        if (children || (type && *type == "folder")) {
            Node node;
            node.kind = Node::Kind::Folder;
            node.seq = seq_of(item);
            node.name = folder_item_name(item);
            // Points at the element inside the caller's document; "owned" stays empty.
            node.document = &item;
            if (children)
                node.children = nodes_from_items(*children, report);
            nodes.push_back(std::move(node));
            continue;
        }
        if (request_block(item)) {
            Node node;
            node.kind = Node::Kind::Request;
            node.seq = seq_of(item);
            // An item in a list has no file name to fall back on, so the node gets the same
            // placeholder as an unusable file name.
            node.name = std::string(UNTITLED);
            node.document = &item;
            nodes.push_back(std::move(node));
            continue;
        }
        warn_once(report, "item type '" + (type ? *type : std::string("unknown")) + "' is not supported — skipped");
    }
    return nodes;
}

}
