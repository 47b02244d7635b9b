#include "cli/command.h"
#include "store/scan/open_workspace.h"
#include "store/store_error.h"
#include "util/json_string.h"
#include "util/utf8.h"

#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

namespace quoll::cli {

// True when the text has no empty component: no doubled separator and none
// at either end (a leading one is allowed where `leading` says so).
static bool has_no_empty_component(std::string_view text, bool leading)
{
    if (text.empty() || text.back() == '/' || (!leading && text.front() == '/'))
        return false;
    return text.find("//") == std::string_view::npos;
}

// The path after the root, when the root's text and a separator begin it and
// neither side has an empty component: then comparing component by component
// and joining the rest again give back exactly these bytes. Every request path
// of a scan is built this way, so a long listing takes this path.
static std::optional<std::string_view> rest_after_root(std::string_view root, std::string_view path)
{
    if (!has_no_empty_component(root, true) || path.size() <= root.size() + 1 || !path.starts_with(root) || path[root.size()] != '/')
        return std::nullopt;
    std::string_view rest = path.substr(root.size() + 1);
    if (!has_no_empty_component(rest, false))
        return std::nullopt;
    return rest;
}

// The request path relative to the root when it lies under it (compared
// component by component), else unchanged.
std::string relative_to_root(const std::filesystem::path& root, const std::filesystem::path& path)
{
    if (auto rest = rest_after_root(root.native(), path.native()))
        return utf8::is_valid(*rest) ? std::string(*rest) : utf8::to_valid(*rest);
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

// As relative_to_root, without making a path of the text when the quick
// comparison answers.
static std::string relative_text(const std::filesystem::path& root, const std::string& path)
{
    if (auto rest = rest_after_root(root.native(), path))
        return utf8::is_valid(*rest) ? std::string(*rest) : utf8::to_valid(*rest);
    return relative_to_root(root, path);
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
            << printable(relative_text(root, request.path)) << ")\n";
    }
}

// Written out in pieces of about this size: a large listing is never held
// whole, and the stream sees a few large writes instead of many small ones.
static constexpr size_t OUTPUT_CHUNK_BYTES = 64 * 1024;

// The requests as a JSON array of objects with two spaces a level, written as
// the tree is walked.
static void write_request_json(std::ostream& out, std::string& buffer, const std::vector<store::Node>& nodes,
    const std::filesystem::path& root, size_t& written)
{
    for (const auto& node : nodes) {
        if (const auto* folder = std::get_if<store::FolderNode>(&node)) {
            write_request_json(out, buffer, folder->nodes, root, written);
            continue;
        }
        const auto& request = std::get<store::RequestNode>(node);
        buffer += written++ == 0 ? "[\n  {\n    \"method\": " : ",\n  {\n    \"method\": ";
        json_string::append_quoted(buffer, request.method);
        buffer += ",\n    \"name\": ";
        json_string::append_quoted(buffer, request.name);
        buffer += ",\n    \"path\": ";
        if (auto rest = rest_after_root(root.native(), request.path))
            json_string::append_quoted(buffer, *rest); // replaces invalid UTF-8 as relative_to_root does
        else
            json_string::append_quoted(buffer, relative_to_root(root, request.path));
        buffer += ",\n    \"protocol\": ";
        json_string::append_quoted(buffer, request.protocol);
        buffer += "\n  }";
        if (buffer.size() >= OUTPUT_CHUNK_BYTES) {
            out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            buffer.clear();
        }
    }
}

// The process ends right after a listing, and taking a large tree apart
// node by node took longer than writing it out: the workspace is kept, still
// reachable, until the exit hands all of its memory back at once.
static void keep_until_exit(store::Workspace workspace)
{
    static auto* kept = new std::vector<store::Workspace>;
    kept->push_back(std::move(workspace));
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
        std::string buffer;
        buffer.reserve(OUTPUT_CHUNK_BYTES + 4096);
        write_request_json(out, buffer, workspace->nodes, *root, written);
        buffer += written == 0 ? "[]\n" : "\n]\n";
        out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    } else {
        print_tree(out, workspace->nodes, *root, 0);
    }
    keep_until_exit(std::move(*workspace));
    return EXIT_OK;
}

}
