#include "commands/dialog_commands.h"

#include "importers/import_file.h"
#include "url/percent_encoding.h"
#include "util/atomic_file.h"
#include "util/base64.h"
#include "util/utf8.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>

namespace quoll::commands {

namespace fs = std::filesystem;

// A picked text file is a document to import (an API description, a
// collection); the importers take nothing larger either.
constexpr std::uintmax_t PICKED_FILE_MAX_BYTES = importer::MAX_IMPORT_FILE_BYTES;

static constexpr std::string_view NOT_A_PATH = "URL is not a valid path";

std::expected<fs::path, std::string> local_path(std::string_view location)
{
    if (location.starts_with('/'))
        return fs::path(location);
    // RFC 8089: "file:///p" and "file://localhost/p" name this machine's
    // "/p"; any other host, or any other scheme, has no local path.
    constexpr std::string_view FILE_SCHEME = "file://";
    if (location.size() < FILE_SCHEME.size()
        || !std::equal(FILE_SCHEME.begin(), FILE_SCHEME.end(), location.begin(),
            [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
        return std::unexpected(std::string(NOT_A_PATH));
    std::string_view rest = location.substr(FILE_SCHEME.size());
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
        return std::unexpected(std::string(NOT_A_PATH));
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost")
        return std::unexpected(std::string(NOT_A_PATH));
    std::string_view path = rest.substr(slash);
    path = path.substr(0, path.find_first_of("?#"));
    std::string decoded = url::percent_decode(path);
    // A path holds no NUL byte; an encoded one would cut it short.
    if (decoded.find('\0') != std::string::npos)
        return std::unexpected(std::string(NOT_A_PATH));
    return fs::path(std::move(decoded));
}

// Shows a dialog through `ask` and waits for its answer, turned into a
// local path. The dialog answers on the GUI thread; this waits on a
// blocking thread, never on a worker. A dialog side that goes away without
// answering is "channel closed".
template <class Ask>
static std::expected<std::optional<fs::path>, std::string> wait_for_dialog(Ask ask)
{
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto chosen = answer->get_future();
    ask([answer](std::optional<std::string> location) { answer->set_value(std::move(location)); });
    answer.reset();
    std::optional<std::string> location;
    try {
        location = chosen.get();
    } catch (const std::future_error&) {
        return std::unexpected("channel closed");
    }
    if (!location)
        return std::nullopt;
    auto path = local_path(*location);
    if (!path)
        return std::unexpected(path.error());
    return std::optional(std::move(*path));
}

std::expected<std::optional<model::PickedFile>, std::string> pick_text_file(const AppHandle& app,
    std::vector<std::string> extensions, std::string name)
{
    auto chosen = wait_for_dialog([&](Dialogs::Chosen answer) {
        app.dialogs.pick_file(std::move(extensions), std::move(name), std::move(answer));
    });
    if (!chosen)
        return std::unexpected(chosen.error());
    if (!*chosen)
        return std::nullopt;
    const fs::path& path = **chosen;
    std::string shown = utf8::to_valid(path.string());
    // The user picked it, but whatever sits at that name is read only as a
    // regular file and only up to the cap: a FIFO would hold the read forever,
    // and a huge file would fill memory before it ever reached the page.
    std::string content;
    if (std::error_code failed = util::read_regular_file(path, PICKED_FILE_MAX_BYTES, content)) {
        if (failed == std::errc::not_enough_memory)
            return std::unexpected(shown + ": out of memory");
        return std::unexpected(shown + ": " + std::strerror(failed.value()));
    }
    if (!utf8::is_valid(content))
        return std::unexpected(shown + ": stream did not contain valid UTF-8");
    return model::PickedFile { shown, std::move(content) };
}

static std::string decode_error_text(const base64::DecodeError& error, std::string_view text)
{
    auto byte_at = [&](size_t offset) {
        return offset < text.size() ? std::to_string(static_cast<unsigned char>(text[offset])) : std::string("0");
    };
    switch (error.code) {
    case base64::DecodeError::Code::InvalidCharacter:
        return "Invalid symbol " + byte_at(error.offset) + ", offset " + std::to_string(error.offset) + ".";
    case base64::DecodeError::Code::NonZeroTrailingBits:
        return "Invalid last symbol " + byte_at(error.offset) + ", offset " + std::to_string(error.offset) + ".";
    case base64::DecodeError::Code::InvalidLength:
        return "Invalid input length: " + std::to_string(text.size());
    case base64::DecodeError::Code::InvalidPadding:
        return "Invalid padding";
    }
    std::unreachable();
}

std::expected<bool, std::string> save_response(const AppHandle& app, std::string default_name, std::string body,
    std::optional<std::string> body_base64)
{
    std::string bytes;
    if (body_base64) {
        auto decoded = base64::decode(*body_base64);
        if (!decoded)
            return std::unexpected(decode_error_text(decoded.error(), *body_base64));
        bytes = std::move(*decoded);
    } else {
        bytes = std::move(body);
    }
    for (char& c : default_name) {
        if (c == '/' || c == '\\')
            c = '_';
    }

    auto chosen = wait_for_dialog([&](Dialogs::Chosen answer) {
        app.dialogs.save_file(std::move(default_name), std::move(answer));
    });
    if (!chosen)
        return std::unexpected(chosen.error());
    if (!*chosen)
        return false;
    // The user's own file, replaced in place as they asked: its links,
    // owner and permissions stay as they were.
    std::ofstream out(**chosen, std::ios::binary | std::ios::trunc);
    if (!out)
        return std::unexpected(std::string(std::strerror(errno)));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out)
        return std::unexpected(std::string(std::strerror(errno)));
    return true;
}

}
