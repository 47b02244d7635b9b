/*
 * Builds folder nodes and walks the finished tree. Both walks recurse into folders and treat only
 * requests as results, so empty folders add nothing.
 */
#include "store/scan/node.h"

#include "codec/codec.h"
namespace quoll::store {

// The fields are carried over one by one, so a setting added to `FolderSettings` must be added
// here too, or the node keeps its default.
FolderNode make_folder_node(std::string name, std::string path, FolderSettings settings, std::vector<Node> nodes)
{
    FolderNode folder;
    folder.name = std::move(name);
    folder.path = std::move(path);
    folder.variables = std::move(settings.variables);
    folder.auth = std::move(settings.auth);
    folder.headers = std::move(settings.headers);
    folder.pre_script = std::move(settings.pre_script);
    folder.post_script = std::move(settings.post_script);
    folder.timeout_ms = settings.timeout_ms;
    folder.follow_redirects = settings.follow_redirects;
    folder.max_redirects = settings.max_redirects;
    folder.nodes = std::move(nodes);
    return folder;
}

size_t count_requests(const std::vector<Node>& nodes)
{
    size_t count = 0;
    for (const auto& node : nodes) {
        // A folder is not counted itself: one holding two requests and an empty sub-folder gives
        // 2.
        if (const auto* folder = std::get_if<FolderNode>(&node))
            count += count_requests(folder->nodes);
        else
            ++count;
    }
    return count;
}

void collect_request_paths(const std::vector<Node>& nodes, std::vector<std::string>& out)
{
    for (const auto& node : nodes) {
        if (const auto* request = std::get_if<RequestNode>(&node)) {
            // Paths are added behind whatever `out` already holds, which lets the recursion share
            // one list.
            out.push_back(request->path);
            continue;
        }
        collect_request_paths(std::get<FolderNode>(node).nodes, out);
    }
}

}

QUOLL_CODEC_DEFINE(quoll::store::Node);
