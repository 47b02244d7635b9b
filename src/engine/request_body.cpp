/*
 * Turns a request body into the bytes to send and the Content-Type that describes them, by two
 * routes. apply_body consumes the body, puts it on a request builder and reports failure as an
 * EngineError; materialize_body only reads the body and hands back bytes with their type, or
 * nothing. Both take file contents through read_body_file, and both drop the same form fields, but
 * each encodes the remaining ones with its own encoder, so form bytes from one route must not be
 * swapped for the other's.
 */
#include "engine/request_body.h"

#include "engine/http/curl_error.h"
#include "engine/http/http_client.h"
#include "engine/multipart_form_internal.h"
#include "engine/auth/sigv4.h"
#include "model/graphql.h"
#include "url/form_urlencoded.h"
#include "util/ascii.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

namespace quoll::engine {

namespace {

// Our own reasons for refusing a body file, each with the system's error
// number that comes closest, so callers can still test the condition.
enum class BodyFileRefusal {
    // None of these values may be zero, since an error_code of zero tests as success, and they
    // must stay distinct because message() switches on them.
    NotChecked = EACCES,
    NotRegularFile = EINVAL,
    TooLarge = EFBIG,
};

// Gives refusals their own text while comparisons with std::errc keep working: a TooLarge refusal
// prints our sentence, yet default_error_condition maps its EFBIG so that it equals
// std::errc::file_too_large.
class BodyFileCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "body files"; }
    std::string message(int value) const override
    {
        switch (static_cast<BodyFileRefusal>(value)) {
        case BodyFileRefusal::NotChecked:
            return std::string(NOT_A_CHECKED_BODY_FILE);
        case BodyFileRefusal::NotRegularFile:
            return "not a regular file";
        // Shifting right by 20 divides by 1,048,576, so a cap of 268,435,456 bytes reads as 256
        // MiB.
        case BodyFileRefusal::TooLarge:
            return "larger than " + std::to_string(MAX_BODY_BYTES >> 20) + " MiB, the most a body may hold";
        }
        return std::generic_category().message(value);
    }
    std::error_condition default_error_condition(int value) const noexcept override
    {
        return std::generic_category().default_error_condition(value);
    }
};

}

static std::error_code refusal(BodyFileRefusal reason)
{
    // Categories compare by address and an error_code keeps only a pointer to its own, so a single
    // object has to outlive every code made here.
    static const BodyFileCategory category;
    return { static_cast<int>(reason), category };
}

static std::error_code last_system_error()
{
    // Call this straight after the failing system call, before anything else can change errno. EIO
    // stands in for zero, which would turn the failure into a success.
    return { errno ? errno : EIO, std::generic_category() };
}

// The size from fstat is only a first guess for the buffer; the end of the file is where read
// returns 0, so a file that grows or shrinks meanwhile is still read to its end. The descriptor
// stays open for the caller to close.
static std::expected<std::string, std::error_code> read_regular_file(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return std::unexpected(last_system_error());
    if (!S_ISREG(status.st_mode))
        return std::unexpected(refusal(BodyFileRefusal::NotRegularFile));
    // A file of exactly MAX_BODY_BYTES passes; refusing a larger one here avoids allocating for
    // it.
    if (static_cast<uint64_t>(status.st_size) > MAX_BODY_BYTES)
        return std::unexpected(refusal(BodyFileRefusal::TooLarge));
    std::string bytes;
    // A failed allocation must not leave as an exception: the caller closes the descriptor by hand
    // after this returns, and would be skipped.
    try {
        bytes.resize(static_cast<size_t>(status.st_size));
        size_t filled = 0;
        // The file may grow while it is read: one byte past the cap tells.
        for (;;) {
            // A full buffer does not prove the end was reached. A 10,000-byte file fills its
            // buffer, which grows to 20,000; the next read returns 0 and the string is cut back to
            // 10,000. An empty file grows from 0 to 4096 and ends the same way.
            if (filled == bytes.size()) {
                if (bytes.size() > MAX_BODY_BYTES)
                    return std::unexpected(refusal(BodyFileRefusal::TooLarge));
                // The new size is larger than the old one whenever the check above passes, so read
                // is not asked for zero bytes, whose result of 0 would look like the end of the
                // file.
                bytes.resize(std::min(std::max<size_t>(bytes.size() * 2, 4096), MAX_BODY_BYTES + 1));
            }
            ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return std::unexpected(last_system_error());
            if (got == 0)
                break;
            filled += static_cast<size_t>(got);
        }
        bytes.resize(filled);
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    }
    return bytes;
}

// Only a regular file is read, and only up to the body cap: a named pipe
// would block the send for ever and a device such as /dev/zero never ends.
// The file is opened without blocking so that a pipe is refused, not waited on.
static std::expected<std::string, std::error_code> read_from_disk(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(last_system_error());
    // The result already holds any error number by the time close runs, so close cannot alter what
    // is reported.
    std::expected<std::string, std::error_code> bytes = read_regular_file(fd);
    ::close(fd);
    return bytes;
}

std::expected<std::string, std::error_code> read_body_file(std::string_view path, const BodyFiles* body_files)
{
    // A null map and an empty one are opposites: null reads from disk, while an empty map refuses
    // every path.
    if (!body_files)
        return read_from_disk(std::string(path));
    // Only files the caller checked in advance may leave the machine; the
    // lookup is exact, so a path that differs in case is a different file.
    auto found = body_files->find(path);
    if (found == body_files->end())
        return std::unexpected(refusal(BodyFileRefusal::NotChecked));
    return found->second;
}

static bool has_header(const RequestBuilder& builder, std::string_view lower_name)
{
    for (const auto& header : builder.request.headers) {
        if (ascii::equals_ignoring_case(header.name, lower_name))
            return true;
    }
    return false;
}

// Order, repeated keys and empty values are kept: a=1, a disabled b=2, then a= gives the two pairs
// a=1 and a=.
static url::FormPairs enabled_form_pairs(const model::KeyValues& fields)
{
    url::FormPairs pairs;
    for (const auto& field : fields)
        if (field.enabled && !field.key.empty())
            pairs.emplace_back(field.key, field.value);
    return pairs;
}

// The bytes and the form are set together so that they agree. An empty string still counts as a
// body here, unlike BodyForm::None.
static void set_bytes(RequestBuilder& builder, std::string bytes)
{
    builder.request.body = std::move(bytes);
    builder.body_form = BodyForm::Bytes;
}

// The file is read before its media type is checked, so a part wrong in both ways reports the file
// error. An empty type is accepted and passed on as it is.
static std::expected<FormPart, EngineError> file_part(const model::MultipartFile& field, const BodyFiles* body_files)
{
    auto bytes = read_body_file(field.path, body_files);
    if (!bytes)
        return std::unexpected(EngineError::file(field.path, bytes.error()));
    if (!field.content_type.empty() && !is_media_type(field.content_type))
        return std::unexpected(EngineError::network_failure(client_error_of("builder error",
            "the content type of multipart part '" + field.key + "' is not a valid media type", std::nullopt)));
    return FormPart { field.key, part_file_name(field.path), field.content_type, std::move(*bytes) };
}

// All parts are gathered before the builder is touched, and the first file that fails ends the
// work, so no header is added for a body that was not built.
static std::expected<void, EngineError> set_multipart(RequestBuilder& builder, const model::MultipartFields& fields,
    const BodyFiles* body_files)
{
    std::vector<FormPart> parts;
    parts.reserve(fields.size());
    for (const auto& field : fields) {
        if (const auto* text = std::get_if<model::MultipartText>(&field)) {
            parts.push_back({ text->key, std::nullopt, {}, text->value });
            continue;
        }
        auto part = file_part(std::get<model::MultipartFile>(field), body_files);
        if (!part)
            return std::unexpected(part.error());
        parts.push_back(std::move(*part));
    }
    std::string boundary = random_boundary();
    std::string bytes = encode_multipart(boundary, parts);
    // RFC 7578 §4.1: the boundary travels as the media type's parameter.
    builder.add_header("Content-Type", "multipart/form-data; boundary=" + boundary);
    // The length counts the encoded form, boundaries included, and must be taken before the bytes
    // are moved away below.
    builder.add_header("Content-Length", std::to_string(bytes.size()));
    builder.request.body = std::move(bytes);
    builder.body_form = BodyForm::Multipart;
    return {};
}

// Tests the kinds one by one and returns at the first match; whatever matches none ends up without
// a body. Taking both arguments by value lets large contents move instead of being copied. On an
// error the builder is lost with the call.
std::expected<RequestBuilder, EngineError> apply_body(RequestBuilder builder, model::RequestBody body,
    const BodyFiles* body_files)
{
    if (auto* raw = std::get_if<model::RawBody>(&body)) {
        if (!raw->content_type.empty())
            builder.add_header("Content-Type", std::move(raw->content_type));
        set_bytes(builder, std::move(raw->content));
        return builder;
    }
    if (auto* form = std::get_if<model::FormUrlencodedBody>(&body)) {
        // The one kind that yields to a Content-Type the user chose.
        if (!has_header(builder, "content-type"))
            builder.add_header("Content-Type", "application/x-www-form-urlencoded");
        set_bytes(builder, url::serialize_form_urlencoded(enabled_form_pairs(form->fields)));
        return builder;
    }
    if (auto* multipart = std::get_if<model::MultipartBody>(&body)) {
        auto set = set_multipart(builder, multipart->fields, body_files);
        if (!set)
            return std::unexpected(set.error());
        return builder;
    }
    if (auto* file = std::get_if<model::FileBody>(&body)) {
        auto bytes = read_body_file(file->path, body_files);
        if (!bytes)
            return std::unexpected(EngineError::file(file->path, bytes.error()));
        builder.add_header("Content-Type",
            file->content_type.empty() ? std::string("application/octet-stream") : std::move(file->content_type));
        set_bytes(builder, std::move(*bytes));
        return builder;
    }
    if (auto* graphql = std::get_if<model::GraphQlBody>(&body)) {
        builder.add_header("Content-Type", "application/json");
        set_bytes(builder, model::graphql_payload(graphql->query, graphql->variables));
        return builder;
    }
    builder.request.body.reset();
    builder.body_form = BodyForm::None;
    return builder;
}

// Every pair adds at least "=", so a non-empty result means a separator is due. Fields a="x y" and
// b="1&2" give a=x%20y&b=1%262.
static std::string materialized_form(const model::KeyValues& fields)
{
    std::string bytes;
    for (const auto& [key, value] : enabled_form_pairs(fields)) {
        if (!bytes.empty())
            bytes += '&';
        bytes += sigv4::uri_encode(key) + "=" + sigv4::uri_encode(value);
    }
    return bytes;
}

std::optional<MaterializedBody> materialize_body(const model::RequestBody& body, const BodyFiles* body_files)
{
    if (const auto* raw = std::get_if<model::RawBody>(&body)) {
        std::optional<std::string> type;
        if (!raw->content_type.empty())
            type = raw->content_type;
        return MaterializedBody { raw->content, std::move(type) };
    }
    if (const auto* form = std::get_if<model::FormUrlencodedBody>(&body))
        return MaterializedBody { materialized_form(form->fields), "application/x-www-form-urlencoded" };
    // Nothing here means that the bytes are unknown, which a caller must tell apart from the empty
    // body returned at the end.
    if (std::holds_alternative<model::MultipartBody>(body))
        return std::nullopt;
    if (const auto* file = std::get_if<model::FileBody>(&body)) {
        auto bytes = read_body_file(file->path, body_files);
        if (!bytes)
            return std::nullopt;
        return MaterializedBody { std::move(*bytes),
            file->content_type.empty() ? std::string("application/octet-stream") : file->content_type };
    }
    if (const auto* graphql = std::get_if<model::GraphQlBody>(&body))
        return MaterializedBody { model::graphql_payload(graphql->query, graphql->variables), "application/json" };
    // A request without a body is a known result: zero bytes and no content type.
    return MaterializedBody {};
}

// RFC 7578 §4.2 with RFC 5987's extended form: a name that needs escaping is
// announced as name*=utf-8''… rather than sent raw.
static bool is_escaped_in_name(unsigned char c)
{
    static constexpr std::string_view SPECIALS = " \"#%/<>?`{}";
    // The unsigned type matters: bytes of 0x80 and above would be negative in a signed char. The
    // percent sign is itself in the set, so a literal one cannot be mistaken for an escape.
    return c < 0x20 || c >= 0x7F || SPECIALS.find(static_cast<char>(c)) != std::string_view::npos;
}

// Works byte by byte, so a UTF-8 character becomes one escape per byte: "é", bytes C3 A9, gives
// %C3%A9.
static std::string escaped_name(std::string_view name)
{
    static constexpr std::string_view HEX = "0123456789ABCDEF";
    std::string out;
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        if (!is_escaped_in_name(byte)) {
            out += c;
            continue;
        }
        out += '%';
        out += HEX[byte >> 4];
        out += HEX[byte & 0x0F];
    }
    return out;
}

// Backslash and double quote are escaped inside the quoted-string. A raw
// CR or LF would end the header line and let a file name inject headers
// or parts of its own, so line breaks are written percent-encoded, as
// browsers encode them in form submissions.
static std::string escaped_file_name(std::string_view file_name)
{
    std::string out;
    for (char c : file_name) {
        // Only the backslash is added here; the character itself follows at the end of the loop,
        // so a"b becomes a\"b.
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\r') {
            out += "%0D";
            continue;
        }
        if (c == '\n') {
            out += "%0A";
            continue;
        }
        out += c;
    }
    return out;
}

// Because the percent sign is escaped too, the encoded name equals the original just when nothing
// needed escaping. "id" gives name="id", and "my file" gives name*=utf-8''my%20file. An absent
// file name leaves the parameter out, while an empty one writes filename="".
std::string content_disposition(std::string_view name, std::optional<std::string_view> file_name)
{
    std::string line = "Content-Disposition: form-data; ";
    std::string encoded = escaped_name(name);
    if (encoded == name)
        line += "name=\"" + encoded + "\"";
    else
        line += "name*=utf-8''" + encoded;
    if (file_name)
        line += "; filename=\"" + escaped_file_name(*file_name) + "\"";
    return line;
}

}
