#pragma once

// The body of a resolved request as it goes on the wire, with its
// Content-Type. `apply_body` serves every request but those signed with AWS
// Signature Version 4, which hash a body produced up front by
// `materialize_body`.

#include "engine/engine_error.h"
#include "engine/request_builder.h"
#include "model/request_body.h"

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quoll::engine {

// Body files read in advance (by the MCP server, through the workspace path
// guard), keyed by the path text exactly as it stands after substitution.
using BodyFiles = std::map<std::string, std::string, std::less<>>;

// The text of the I/O error for a path outside the pre-read files.
inline constexpr std::string_view NOT_A_CHECKED_BODY_FILE = "not one of the request's checked body files";

// The file's bytes: from the pre-read files when they are given (a path not
// among them, compared exactly, is refused with permission denied and the
// text above; the disk is never touched), else from disk at send time. On
// disk only a regular file is read, opened without blocking, and of at most
// MAX_BODY_BYTES: anything else (a named pipe, a device) is refused with
// "not a regular file", a larger file with "larger than 256 MiB, ...".
[[nodiscard]] std::expected<std::string, std::error_code> read_body_file(std::string_view path,
    const BodyFiles* body_files);

// Sets the body and adds its Content-Type (and, for multipart, Content-Length)
// after the header lines already on the builder. Only a form body yields to
// a Content-Type already present; the other kinds add theirs beside it.
// Errors: File for a body file that cannot be read, Network for a multipart
// part whose content type is not a media type.
[[nodiscard]] std::expected<RequestBuilder, EngineError> apply_body(RequestBuilder builder, model::RequestBody body,
    const BodyFiles* body_files);

// A body produced up front: its bytes and the content type that goes with them.
struct MaterializedBody {
    std::string bytes;
    std::optional<std::string> content_type;
};

// The body as bytes, or nothing when it cannot be produced up front (a
// multipart form, or a body file that cannot be read; the latter surfaces
// when `apply_body` reads it again). Form fields are encoded with only
// ASCII letters, digits and "-", "_", ".", "~" kept, a space as "%20".
[[nodiscard]] std::optional<MaterializedBody> materialize_body(const model::RequestBody& body,
    const BodyFiles* body_files);

// The Content-Disposition line of one multipart part, without a line break.
[[nodiscard]] std::string content_disposition(std::string_view name, std::optional<std::string_view> file_name);

}
