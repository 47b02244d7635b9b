#pragma once

// Reading an OpenCollection into a tree of folders and requests before
// anything is written: a collection folder (request files, sub-folders
// described by their "folder.yml"/"folder.yaml"), or the nested "items" list
// of a single-file collection. Files that cannot be read, items of kinds the
// workspace has no place for and folders nested too deep become warnings;
// hidden entries, symbolic links and files that are not YAML are passed over.

#include "importers/document.h"
#include "importers/import_error.h"
#include "importers/import_report.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::opencollection {

// A collection folder may nest sub-folders this deep below it; a folder at
// this depth is still imported, but empty. Deeper trees are not collections
// a person keeps by hand, and every level costs a listing and a stack frame.
constexpr uint64_t MAX_FOLDER_DEPTH = 32;

// The white space that names and values are trimmed of: ASCII only.
inline constexpr std::string_view WHITE_SPACE = " \t\n\v\f\r";

[[nodiscard]] std::string_view trimmed(std::string_view text);

struct Node {
    enum class Kind {
        Folder,
        Request,
    };

    Kind kind = Kind::Request;
    std::optional<int64_t> seq; // "info" → "seq" when it is an integer
    // A folder's name; for a request the name used when its document names none.
    std::string name;
    // A folder's describing document (null when it has none), or the request
    // document. Never null: it points at `owned` or into the document the
    // items were read from, which outlives the tree.
    const importer::Document* document = nullptr;
    std::unique_ptr<const importer::Document> owned;
    std::vector<Node> children; // folders only
};

using Nodes = std::vector<Node>;

// The file's document; nothing for a file of only white space. Failures:
// ReadFile (not a regular file, too large, not UTF-8, unreadable) or the
// document reader's NotCollection.
[[nodiscard]] std::expected<std::optional<importer::Document>, importer::ImportError> read_document(
    const std::filesystem::path& path);

// The folder's entries in byte order of their names: sub-folders (at depth 0
// not one named "environments", ASCII case ignored) and request files.
[[nodiscard]] Nodes nodes_from_dir(const std::filesystem::path& folder, uint64_t depth, importer::ImportReport& report);

// The items of a single-file collection; elements that are not objects are skipped silently.
[[nodiscard]] Nodes nodes_from_items(const importer::Document& items, importer::ImportReport& report);

// "info" → "name" trimmed when it is a text with something left, else `fallback`.
[[nodiscard]] std::string request_name(const importer::Document& document, std::string_view fallback);

// The file name without its last extension; "Untitled" when that is empty or not UTF-8.
[[nodiscard]] std::string file_stem(const std::filesystem::path& path);

// "info" → "seq" when it is an integer that fits 64 signed bits (2.0 is not).
[[nodiscard]] std::optional<int64_t> seq_of(const importer::Document& document);

// Request nodes in the list and in every folder below it.
[[nodiscard]] uint64_t count_requests(const Nodes& nodes);

}
