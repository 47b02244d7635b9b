#include "cli/command.h"
#include "store/scan/open_workspace.h"
#include "store/store_error.h"
#include "util/json_string.h"
#include "util/large_heap_pages.h"
#include "util/path_text.h"
#include "util/utf8.h"
#include "util/work_pool.h"

#include <algorithm>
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
    return !util::has_separator_followed_by(text, false);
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

// The requests beneath `nodes` in tree order, depth first.
static void collect_requests(const std::vector<store::Node>& nodes, std::vector<const store::RequestNode*>& out)
{
    for (const auto& node : nodes) {
        if (const auto* folder = std::get_if<store::FolderNode>(&node))
            collect_requests(folder->nodes, out);
        else
            out.push_back(&std::get<store::RequestNode>(node));
    }
}

// One request as an object of the JSON array, two spaces a level, after the
// separator that precedes it.
static void append_request_json(std::string& buffer, const store::RequestNode& request, const std::filesystem::path& root, bool first)
{
    buffer += first ? "[\n  {\n    \"method\": " : ",\n  {\n    \"method\": ";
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
}

// Requests are formatted in blocks of this many, each block's text written
// out whole (about 40 KiB): the stream sees a few large writes.
static constexpr size_t JSON_BLOCK_REQUESTS = 256;
// The bytes a block usually takes, reserved once per block.
static constexpr size_t JSON_BLOCK_BYTES = JSON_BLOCK_REQUESTS * 192;
// A window of this many blocks is formatted at once on the pool and then
// written in order, so a large listing is never held whole.
static constexpr size_t JSON_WINDOW_BLOCKS = 64;
// A listing of fewer blocks is formatted on the calling thread: it takes less
// time than handing it out, and a small workspace's scan never woke the pool.
static constexpr size_t JSON_PARALLEL_MIN_BLOCKS = 8;

// The requests as a JSON array of objects with two spaces a level.
static void write_request_json(std::ostream& out, const std::vector<store::Node>& nodes, const std::filesystem::path& root)
{
    std::vector<const store::RequestNode*> requests;
    collect_requests(nodes, requests);
    if (requests.empty()) {
        out << "[]\n";
        return;
    }
    size_t blocks = (requests.size() + JSON_BLOCK_REQUESTS - 1) / JSON_BLOCK_REQUESTS;
    std::vector<std::string> texts(std::min(blocks, JSON_WINDOW_BLOCKS));
    auto format = [&](size_t block, std::string& text) {
        text.clear();
        text.reserve(JSON_BLOCK_BYTES);
        size_t begin = block * JSON_BLOCK_REQUESTS;
        size_t end = std::min(begin + JSON_BLOCK_REQUESTS, requests.size());
        for (size_t i = begin; i < end; ++i)
            append_request_json(text, *requests[i], root, i == 0);
        if (end == requests.size())
            text += "\n]\n";
    };
    for (size_t window = 0; window < blocks; window += JSON_WINDOW_BLOCKS) {
        size_t count = std::min(JSON_WINDOW_BLOCKS, blocks - window);
        if (blocks < JSON_PARALLEL_MIN_BLOCKS) {
            for (size_t slot = 0; slot < count; ++slot)
                format(window + slot, texts[slot]);
        } else {
            util::parallel_for(count, 1, [&](size_t begin, size_t end) {
                for (size_t slot = begin; slot < end; ++slot)
                    format(window + slot, texts[slot]);
            });
        }
        for (size_t slot = 0; slot < count; ++slot)
            out.write(texts[slot].data(), static_cast<std::streamsize>(texts[slot].size()));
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

// A listing runs on two threads at most. The scan of a workspace whose files
// the cache knows is a status call per file, which a second thread nearly
// halves; more threads mostly contend in the kernel for the same folders and
// spent two to three times the CPU for a few milliseconds. Files read anew
// gain more from more threads, but a listing is mostly of known files.
static constexpr size_t LISTING_THREADS = 2;

std::expected<int, CommandError> cmd_ls(const ParsedArgs& args, std::ostream& out)
{
    util::grow_heap_in_large_pages();
    util::ParallelismLimit threads(LISTING_THREADS);
    util::start_pool_threads();
    auto root = find_workspace_root(args);
    if (!root)
        return std::unexpected(root.error());
    auto workspace = store::open_workspace(*root);
    if (!workspace)
        return std::unexpected(CommandError { workspace.error().message() });
    if (args.json) {
        write_request_json(out, workspace->nodes, *root);
    } else {
        print_tree(out, workspace->nodes, *root, 0);
    }
    keep_until_exit(std::move(*workspace));
    return EXIT_OK;
}

}
