#pragma once

// Small workspaces on disk for the scan, order and opening tests, and a
// one-line-per-node rendering of a scanned tree that tests compare as a list.

#include "scratch_folder.h"
#include "store/scan/node.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quoll::test {

inline std::string request_yaml(std::string_view name, std::string_view extra = {})
{
    return "id: id-" + std::string(name) + "\nname: '" + std::string(name) + "'\nmethod: GET\nurl: https://example.test/\n" + std::string(extra);
}

// A workspace root: "quoll.workspace.yaml" and nothing else.
inline void make_workspace(const TempFolder& scratch, std::string_view name = "Demo")
{
    scratch.write("quoll.workspace.yaml", "name: " + std::string(name) + "\nglobals: []\n");
}

// "folder <name>" or "request <name> <file name>", children indented by two
// spaces per level.
inline void render_tree(const std::vector<store::Node>& nodes, std::vector<std::string>& out, size_t depth = 0)
{
    for (const auto& node : nodes) {
        std::string indent(depth * 2, ' ');
        if (const auto* request = std::get_if<store::RequestNode>(&node)) {
            out.push_back(indent + "request " + request->name + " " + std::filesystem::path(request->path).filename().string());
            continue;
        }
        const auto& folder = std::get<store::FolderNode>(node);
        out.push_back(indent + "folder " + folder.name);
        render_tree(folder.nodes, out, depth + 1);
    }
}

inline std::vector<std::string> rendered(const std::vector<store::Node>& nodes)
{
    std::vector<std::string> out;
    render_tree(nodes, out);
    return out;
}

}
