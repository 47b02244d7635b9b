/*
 * Turns what a person typed into the path of a request file, in two independent ways.
 * `find_request_file` probes the disk and needs no opened workspace, while `find_request_in` walks
 * the tree of an opened one and insists on exactly one match.
 */
#include "store/scan/find_request.h"

#include "store/files/stored_request.h"
#include "store/ops/names.h"
#include "store/scan/scan.h"
#include "util/ascii.h"

#include <string>
#include <vector>

namespace quoll::store {

namespace fs = std::filesystem;

// An error, such as a missing path, reads as false, so the lookup moves on to its next candidate.
static bool names_regular_file(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

std::optional<fs::path> find_request_file(const fs::path& root, std::string_view argument)
{
    fs::path as_typed(argument);
    if (names_regular_file(as_typed))
        return as_typed;
    // An absolute argument replaces `root` when joined, so this probes the same path again.
    if (names_regular_file(root / as_typed))
        return root / as_typed;
    // The suffix is joined as text, not as a path component: "users/login" becomes
    // "users/login.request.yaml" under the root.
    fs::path with_suffix = root / (std::string(argument) + std::string(REQUEST_FILE_SUFFIX));
    if (names_regular_file(with_suffix))
        return with_suffix;
    return std::nullopt;
}

static bool is_named_by(const RequestNode& request, std::string_view argument, const std::string& wanted_slug)
{
    // The file name is tested too because it can differ from the slug of the name when that file
    // name was taken.
    return ascii::equals_ignoring_case(request.name, argument) || slug(request.name) == wanted_slug
        || entry_key(request.path) == wanted_slug;
}

// Depth first, each folder's requests and sub-folders where the folder stands.
static void collect_matches(const std::vector<Node>& nodes, std::string_view argument, const std::string& wanted_slug,
    std::vector<const RequestNode*>& matches)
{
    for (const auto& node : nodes) {
        if (const auto* folder = std::get_if<FolderNode>(&node)) {
            collect_matches(folder->nodes, argument, wanted_slug, matches);
            continue;
        }
        const auto& request = std::get<RequestNode>(node);
        // The pointers lead into the workspace's own nodes, so they hold only while the tree is
        // unchanged.
        if (is_named_by(request, argument, wanted_slug))
            matches.push_back(&request);
    }
}

std::expected<fs::path, StoreError> find_request_in(const Workspace& workspace, std::string_view argument)
{
    std::vector<const RequestNode*> matches;
    collect_matches(workspace.nodes, argument, slug(argument), matches);
    if (matches.empty())
        return std::unexpected(StoreError::request_not_found(std::string(argument), workspace.root));
    // An exact name has no precedence over a slug match: two requests matched in different ways
    // are still ambiguous.
    if (matches.size() > 1) {
        std::vector<std::string> names;
        for (const auto* match : matches)
            names.push_back(match->name);
        return std::unexpected(StoreError::request_ambiguous(std::string(argument), std::move(names)));
    }
    return fs::path(matches.front()->path);
}

}
