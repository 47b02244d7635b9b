#include "cli/command.h"
#include "store/scan/open_workspace.h"
#include "store/store_error.h"
#include "util/utf8.h"

#include "codec/codec.h"

#include <ostream>

namespace quoll::cli {

// The request path relative to the root when it lies under it (compared
// component by component), else unchanged.
std::string relative_to_root(const std::filesystem::path& root, const std::filesystem::path& path)
{
    auto path_it = path.begin();
    for (const auto& component : root) {
        if (component.empty())
            continue; // a trailing separator on the root
        if (path_it == path.end() || component != *path_it)
            return utf8::to_valid(path.native());
        ++path_it;
    }
    std::filesystem::path rest;
    for (; path_it != path.end(); ++path_it)
        rest /= *path_it;
    return utf8::to_valid(rest.native());
}

// Names come from the workspace's files, which may be someone else's: a
// control character (C0, DEL or C1, escape sequences among them) would drive
// the terminal, so each becomes U+FFFD REPLACEMENT CHARACTER. The JSON form
// escapes them itself.
static std::string printable(std::string_view text)
{
    static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size(); ++at) {
        auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x20 || byte == 0x7F) {
            out += REPLACEMENT;
            continue;
        }
        // U+0080 to U+009F are encoded as C2 80 to C2 9F.
        if (byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) <= 0x9F
            && static_cast<unsigned char>(text[at + 1]) >= 0x80) {
            out += REPLACEMENT;
            ++at;
            continue;
        }
        out += text[at];
    }
    return out;
}

static void print_tree(std::ostream& out, const std::vector<store::Node>& nodes, const std::filesystem::path& root, size_t depth)
{
    constexpr size_t METHOD_WIDTH = 7;
    std::string indent(depth * 2, ' ');
    for (const auto& node : nodes) {
        if (const auto* folder = std::get_if<store::FolderNode>(&node)) {
            out << indent << printable(folder->name) << "/\n";
            print_tree(out, folder->nodes, root, depth + 1);
            continue;
        }
        const auto& request = std::get<store::RequestNode>(node);
        std::string method = request.method;
        if (method.size() < METHOD_WIDTH)
            method.append(METHOD_WIDTH - method.size(), ' ');
        std::string tag = request.protocol == "http" ? "" : " [" + request.protocol + "]";
        out << indent << printable(method) << printable(request.name) << printable(tag) << "  ("
            << printable(relative_to_root(root, request.path)) << ")\n";
    }
}

// One JSON string, escaped as the JSON writer escapes it (invalid UTF-8
// replaced).
static void write_json_string(std::ostream& out, const std::string& text)
{
    out << nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The requests as a JSON array of objects with two spaces a level, written as
// the tree is walked: a large workspace's list is never held as a document.
static void write_request_json(std::ostream& out, const std::vector<store::Node>& nodes, const std::filesystem::path& root,
    size_t& written)
{
    for (const auto& node : nodes) {
        if (const auto* folder = std::get_if<store::FolderNode>(&node)) {
            write_request_json(out, folder->nodes, root, written);
            continue;
        }
        const auto& request = std::get<store::RequestNode>(node);
        out << (written++ == 0 ? "[\n  {\n    \"method\": " : ",\n  {\n    \"method\": ");
        write_json_string(out, request.method);
        out << ",\n    \"name\": ";
        write_json_string(out, request.name);
        out << ",\n    \"path\": ";
        write_json_string(out, relative_to_root(root, request.path));
        out << ",\n    \"protocol\": ";
        write_json_string(out, request.protocol);
        out << "\n  }";
    }
}

std::expected<int, CommandError> cmd_ls(const ParsedArgs& args, std::ostream& out)
{
    auto root = find_workspace_root(args);
    if (!root)
        return std::unexpected(root.error());
    auto workspace = store::open_workspace(*root);
    if (!workspace)
        return std::unexpected(CommandError { workspace.error().message() });
    if (args.json) {
        size_t written = 0;
        write_request_json(out, workspace->nodes, *root, written);
        out << (written == 0 ? "[]\n" : "\n]\n");
        return EXIT_OK;
    }
    print_tree(out, workspace->nodes, *root, 0);
    return EXIT_OK;
}

}
