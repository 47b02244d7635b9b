/*
 * Builds the record of a request from its finished form, the body model and the cookie jar,
 * without sending anything. The request's own headers are copied first, and the cookie and default
 * headers then fill only the gaps, so that order decides which value wins. The body is recorded
 * from the built bytes, or for a form from the model's fields, with the boundary read back from
 * the request's headers.
 */
#include "engine/sent_snapshot.h"

#include "engine/multipart_form_internal.h"
#include "engine/request_body.h"
#include "model/header_fields.h"
#include "model/sent_body.h"
#include "util/ascii.h"

#include <filesystem>
#include <vector>

namespace quoll::engine {

static bool has_entry(const model::KeyValues& headers, std::string_view name)
{
    for (const auto& header : headers)
        if (ascii::equals_ignoring_case(header.key, name))
            return true;
    return false;
}

static void add_missing(model::KeyValues& headers, std::string_view name, std::string value)
{
    if (!has_entry(headers, name))
        headers.push_back({ std::string(name), std::move(value), true });
}

// The text after the first "boundary=" of the request's Content-Type.
static std::string boundary_of(const OutgoingRequest& request)
{
    for (const auto& header : request.headers) {
        if (!ascii::equals_ignoring_case(header.name, "content-type"))
            continue;
        // An unrecordable value gives an empty boundary, just as a missing header does.
        if (!model::is_recordable_header_value(header.value))
            return {};
        // The marker is 9 characters long: in "multipart/form-data; boundary=abc" it starts at 21,
        // so the text from 30 on, "abc", is returned.
        size_t at = header.value.find("boundary=");
        return at == std::string::npos ? std::string() : header.value.substr(at + 9);
    }
    return {};
}

static std::optional<uint64_t> size_on_disk(const std::string& path)
{
    // The overload taking an error code does not throw for a missing file; the part is then listed
    // without a size.
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    if (error)
        return std::nullopt;
    return size;
}

static std::string multipart_text(const OutgoingRequest& request, const model::RequestBody& body)
{
    std::vector<model::SentPart> parts;
    // Any other kind of body leaves the list of parts empty.
    if (const auto* multipart = std::get_if<model::MultipartBody>(&body)) {
        for (const auto& field : multipart->fields) {
            if (const auto* text = std::get_if<model::MultipartText>(&field)) {
                parts.push_back({ content_disposition(text->key, std::nullopt), false, text->value, {}, {} });
                continue;
            }
            const auto& file = std::get<model::MultipartFile>(field);
            parts.push_back({ content_disposition(file.key, part_file_name(file.path)), true, {}, file.content_type,
                size_on_disk(file.path) });
        }
    }
    return model::multipart_summary(boundary_of(request), parts);
}

model::SentRequest snapshot_sent(const RequestBuilder& built, const model::RequestBody& body,
    const cookies::Jar& jar)
{
    const OutgoingRequest& request = built.request;
    model::SentRequest sent;
    sent.method = request.method;
    sent.url = request.url.href();

    // url::Url::host() adds the port only when it is not the scheme's default.
    sent.headers.push_back({ "host", request.url.host(), true });
    std::vector<model::RawHeader> raw;
    raw.reserve(request.headers.size());
    for (const auto& header : request.headers)
        raw.push_back({ header.name, header.value });
    for (auto& entry : model::header_fields(raw))
        sent.headers.push_back(std::move(entry));

    // A cookie header set on the request wins, and the jar is then not asked.
    if (!has_entry(sent.headers, "cookie")) {
        // A jar value that cannot be recorded still leaves an empty "cookie" entry, which shows
        // that a cookie was there.
        if (auto cookie = jar.cookies(request.url))
            sent.headers.push_back({ "cookie", model::is_recordable_header_value(*cookie) ? *cookie : "", true });
    }
    add_missing(sent.headers, "user-agent", std::string(USER_AGENT));
    add_missing(sent.headers, "accept-encoding", std::string(ACCEPT_ENCODING));

    switch (built.body_form) {
    case BodyForm::None:
        break;
    case BodyForm::Bytes: {
        // A missing body counts as empty text, so it is recorded with a content-length of "0".
        const std::string& bytes = request.body.value_or(std::string());
        sent.body = model::sent_body_text(bytes);
        add_missing(sent.headers, "content-length", std::to_string(bytes.size()));
        break;
    }
    case BodyForm::Multipart:
        // No content-length is added for a form, as the text recorded here is a summary and its
        // size is not that of the body.
        sent.body = multipart_text(request, body);
        break;
    }
    return sent;
}

}
