/*
 * Turns one OpenCollection document into what the workspace stores: build_request makes a request,
 * folder_settings the defaults of a folder. build_request settles the name and the kind first,
 * hands the block of that kind to map_block for protocol, URL, headers and body, and then adds
 * auth, scripts, assertions, variables and settings. Both entry points share the helpers for
 * headers, variables, scripts and settings, so a change there affects requests and folders alike.
 * What cannot be carried over is mostly dropped or simplified with a warning in the shared
 * ImportReport, and the import goes on.
 */
#include "importers/opencollection_request.h"

#include "importers/import_helpers.h"
#include "importers/opencollection_auth.h"
#include "importers/opencollection_reading.h"
#include "importers/opencollection_recognition.h"
#include "util/uuid.h"

#include <cstdint>
#include <optional>

namespace quoll::opencollection {

using importer::Document;
using importer::ImportReport;
using importer::member;

// The label folder settings use in warnings where a request uses its name.
static constexpr std::string_view FOLDER_LABEL = "<folder>";

static std::string trimmed_end(std::string_view text)
{
    // When nothing but white space is found the position is npos, and npos + 1 would wrap to 0;
    // the explicit test makes the empty result plain.
    size_t last = text.find_last_not_of(WHITE_SPACE);
    return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

static std::string ascii_upper(std::string text)
{
    // Only the 26 ASCII letters change, so the result does not depend on the locale and the bytes
    // of multi-byte UTF-8 characters stay intact.
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// A member as text: empty when absent, null included.
static std::string converted(const Document* object, std::string_view key)
{
    const Document* value = member(object, key);
    return value ? value_to_string(*value) : std::string();
}

static bool enabled_of(const Document& entry)
{
    // The file stores the negative, "disabled", while the model stores "enabled". An entry without
    // a boolean "disabled" counts as enabled.
    return !importer::bool_member(&entry, "disabled").value_or(false);
}

// The first element whose "selected" is true, else the first; none in an empty list.
static const Document* selected_element(const Document& list)
{
    if (list.empty())
        return nullptr;
    // The comparison with an optional holding true leaves out both false and a missing flag. If
    // several elements are selected, the first one wins.
    for (const Document& element : list)
        if (importer::bool_member(&element, "selected") == std::optional<bool>(true))
            return &element;
    return &list.front();
}

// Joins pieces with one blank line between them; the first piece gets no separator, so a single
// script is kept byte for byte.
static void append_script(std::string& script, std::string_view code)
{
    if (!script.empty())
        script += "\n\n";
    script += code;
}

static std::optional<uint64_t> non_negative_integer(const Document* value)
{
    if (!value)
        return std::nullopt;
    // Unsigned numbers are taken first, so values above the int64_t maximum are never squeezed
    // through the signed read below. Thus 30 is accepted, while -1, 2.5 and the text "30" give
    // nothing.
    if (value->is_number_unsigned())
        return value->get<uint64_t>();
    if (value->is_number_integer() && value->get<int64_t>() >= 0)
        return static_cast<uint64_t>(value->get<int64_t>());
    return std::nullopt;
}

// Also serves gRPC metadata and form-urlencoded fields, which share the name/value/disabled shape.
// Entries without a text name are dropped, while order and duplicate names are kept. A missing or
// non-list argument gives an empty table.
model::KeyValues headers_of(const Document* list)
{
    model::KeyValues out;
    if (!list || !list->is_array())
        return out;
    for (const Document& entry : *list) {
        const std::string* name = importer::text_member(&entry, "name");
        if (!name)
            continue;
        out.push_back({ *name, converted(&entry, "value"), enabled_of(entry) });
    }
    return out;
}

static std::string variable_value(const Document* value)
{
    // A list holds variants, and the chosen variant's "value" may itself be a list, hence the
    // loop. Each pass goes one level deeper into the document, so it ends. For [{value: a},
    // {value: b, selected: true}] the result is "b".
    while (value && value->is_array()) {
        const Document* chosen = selected_element(*value);
        if (!chosen)
            return {};
        value = member(*chosen, "value");
    }
    if (!value)
        return {};
    // An object left after unwrapping is a typed value whose text sits under "data"; its other
    // members are ignored.
    if (value->is_object())
        return converted(value, "data");
    return value_to_string(*value);
}

store::Variables variables_of(const Document* list)
{
    store::Variables out;
    if (!list || !list->is_array())
        return out;
    for (const Document& entry : *list) {
        const std::string* name = importer::text_member(&entry, "name");
        if (!name)
            continue;
        store::Variable variable;
        variable.key = *name;
        variable.secret = importer::bool_member(&entry, "secret") == std::optional<bool>(true);
        // A secret's value is never copied, even when the file holds one: the variable arrives
        // with its name and flag and an empty value.
        if (!variable.secret)
            variable.value = variable_value(member(entry, "value"));
        variable.enabled = enabled_of(entry);
        out.push_back(std::move(variable));
    }
    return out;
}

// Sorts scripts into one text before the request and one after it. "after-response" and "tests"
// share the second and keep their order in the list. Blank scripts are passed over before their
// type is looked at, so an empty script with an unknown hook gives no warning.
Scripts scripts_of(const Document* scripts, ImportReport& report)
{
    Scripts out;
    if (!scripts || !scripts->is_array())
        return out;
    for (const Document& entry : *scripts) {
        std::string code = converted(&entry, "code");
        if (code.find_first_not_of(WHITE_SPACE) == std::string::npos)
            continue;
        const std::string* type = importer::text_member(&entry, "type");
        if (type && *type == "before-request")
            append_script(out.pre, code);
        else if (type && (*type == "after-response" || *type == "tests"))
            append_script(out.post, code);
        else
            warn_once(report, "script hook '" + (type ? *type : std::string()) + "' has no Quoll equivalent — skipped");
    }
    // Decided after the loop, so the porting notice appears only if some code was really taken
    // over.
    if (!out.pre.empty() || !out.post.empty())
        warn_once(report,
            "scripts were imported verbatim: they use Bruno's `bru`/`req`/`res` API, while Quoll scripts use `ql.*` (or "
            "the Postman-compatible `pm.*`) — expect to port them");
    return out;
}

// Query parameters keep their enabled flag and become the request's query table. Path parameters
// are bare name and value pairs, since split_url writes them into the URL and does not store them.
struct Parameters {
    model::KeyValues query;
    std::vector<std::pair<std::string, std::string>> path;
};

static void add_parameter(const Document& entry, bool is_path, Parameters& out)
{
    const std::string* name = importer::text_member(&entry, "name");
    if (!name)
        return;
    if (is_path)
        out.path.emplace_back(*name, converted(&entry, "value"));
    else
        out.query.push_back({ *name, converted(&entry, "value"), enabled_of(entry) });
}

// Accepts two layouts: an object with separate "query" and "path" lists, or one flat list whose
// entries carry a "type". In the flat list everything not marked "path" counts as a query
// parameter, including entries with no type.
static Parameters parameters_of(const Document* params)
{
    Parameters out;
    if (!params)
        return out;
    if (params->is_object()) {
        if (const Document* query = importer::list_member(params, "query"))
            for (const Document& entry : *query)
                add_parameter(entry, false, out);
        if (const Document* path = importer::list_member(params, "path"))
            for (const Document& entry : *path)
                add_parameter(entry, true, out);
        return out;
    }
    if (params->is_array())
        for (const Document& entry : *params) {
            const std::string* type = importer::text_member(&entry, "type");
            add_parameter(entry, type && *type == "path", out);
        }
    return out;
}

static void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    // The search resumes behind the inserted text, so a value that contains the placeholder
    // itself, such as ":id" for ":id", cannot make the loop run forever. `from` must not be empty;
    // split_url ensures that by putting ":" in front.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The query text as it is written: pairs split at "&" and the first "=",
// nothing decoded, so that variable references and encoded values survive.
static model::KeyValues query_of_url(std::string_view query)
{
    model::KeyValues out;
    while (!query.empty()) {
        size_t end = query.find('&');
        std::string_view piece = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        // Empty pieces are dropped, so "a=1&&b&c=x=y" gives a with "1", b with an empty value and
        // c with "x=y".
        if (piece.empty())
            continue;
        size_t equals = piece.find('=');
        if (equals == std::string_view::npos)
            out.push_back({ std::string(piece), {}, true });
        else
            out.push_back({ std::string(piece.substr(0, equals)), std::string(piece.substr(equals + 1)), true });
    }
    return out;
}

std::pair<std::string, model::KeyValues> split_url(std::string_view url, const Document* block, ImportReport& report)
{
    Parameters params = parameters_of(member(block, "params"));
    size_t question = url.find('?');
    std::string kept(url.substr(0, question));
    if (!params.path.empty()) {
        warn_once(report, "path parameters were substituted into the URL — Quoll has no path-parameter table");
        // A path parameter with an empty value leaves its ":name" placeholder visible in the URL.
        for (const auto& [name, value] : params.path)
            if (!value.empty())
                replace_all(kept, ":" + name, value);
    }
    // A listed query table replaces the one written in the URL; merging the two would send a
    // parameter twice if it stands in both.
    if (!params.query.empty())
        return { std::move(kept), std::move(params.query) };
    std::string_view query = question == std::string_view::npos ? std::string_view() : url.substr(question + 1);
    return { std::move(kept), query_of_url(query) };
}

// A list of variants keeps the selected one; the loop unwraps lists until a body is left.
static const Document* selected_variant(const Document* body, ImportReport& report)
{
    while (body && body->is_array()) {
        // The warning depends on the list's length, so a list with a single variant is unwrapped
        // silently.
        if (body->size() >= 2)
            warn_once(report, "requests with several body variants keep only the selected one");
        const Document* chosen = selected_element(*body);
        if (!chosen)
            return nullptr;
        body = member(*chosen, "body");
    }
    return body;
}

// Called both for the body of a "graphql" block and from http_body for a body of type "graphql".
// It unwraps variants itself, so either caller may pass a list.
model::RequestBody graphql_body(const Document* body, ImportReport& report)
{
    body = selected_variant(body, report);
    if (!body)
        return model::NoBody {};
    model::GraphQlBody out;
    out.query = converted(body, "query");
    const Document* variables = member(body, "variables");
    // Text variables are kept exactly as written, since they may already be JSON with references
    // in it. Any other value except null is written out as indented JSON, and null leaves the
    // field empty.
    if (variables && variables->is_string())
        out.variables = variables->get<std::string>();
    else if (variables && !variables->is_null())
        out.variables = importer::to_indented_json(*variables);
    return out;
}

static model::MultipartFields multipart_fields(const Document* data, std::string_view request, ImportReport& report)
{
    model::MultipartFields out;
    if (!data || !data->is_array())
        return out;
    for (const Document& entry : *data) {
        const std::string* name = importer::text_member(&entry, "name");
        if (!name)
            continue;
        const std::string* type = importer::text_member(&entry, "type");
        // Only the exact type "file" makes a file field; a missing or different type is imported
        // as text.
        if (!type || *type != "file") {
            out.push_back(model::MultipartText { *name, converted(&entry, "value") });
            continue;
        }
        std::string path;
        const Document* value = member(entry, "value");
        if (value && value->is_array()) {
            // The model holds one path per file field. A list of three files keeps the first and
            // warns with the count 3, while an empty list keeps the field with an empty path.
            if (!value->empty())
                path = value_to_string(value->front());
            if (value->size() >= 2)
                report.warnings.push_back("request '" + std::string(request) + "': multipart field '" + *name + "' lists "
                    + std::to_string(value->size()) + " files — kept the first");
        } else if (value) {
            path = value_to_string(*value);
        }
        out.push_back(model::MultipartFile { *name, std::move(path), converted(&entry, "contentType") });
    }
    return out;
}

static model::RequestBody file_body(const Document* data)
{
    if (!data || !data->is_array() || data->empty())
        return model::NoBody {};
    // Never null here, because the empty list was turned away above.
    const Document* chosen = selected_element(*data);
    return model::FileBody { converted(chosen, "filePath"), converted(chosen, "contentType") };
}

// Unwraps the variants first, then picks the model's body by the exact, case-sensitive "type". A
// body without a text type gives no body silently; an unknown type does so with a warning that
// names the request.
static model::RequestBody http_body(const Document* body, std::string_view request, ImportReport& report)
{
    body = selected_variant(body, report);
    if (!body)
        return model::NoBody {};
    const std::string* type = importer::text_member(body, "type");
    if (!type)
        return model::NoBody {};
    const Document* data = member(body, "data");
    // Captures by reference, so it reads the variant already chosen above. It must only be called
    // inside this function.
    auto raw = [&](std::string_view content_type) {
        return model::RawBody { converted(body, "data"), std::string(content_type) };
    };
    if (*type == "json")
        return raw("application/json");
    if (*type == "text")
        return raw("text/plain");
    if (*type == "xml")
        return raw("application/xml");
    if (*type == "sparql")
        return raw("application/sparql-query");
    if (*type == "form-urlencoded")
        return model::FormUrlencodedBody { headers_of(data) };
    if (*type == "multipart-form")
        return model::MultipartBody { multipart_fields(data, request, report) };
    if (*type == "file")
        return file_body(data);
    // The query may sit under "data" or directly in the body, so the body itself stands in when
    // there is no "data".
    if (*type == "graphql")
        return graphql_body(data ? data : body, report);
    report.warnings.push_back(
        "request '" + std::string(request) + "': body type '" + *type + "' is not supported, skipped");
    return model::NoBody {};
}

// The message may be a list of variants, an object with a "message" member, or the bare value
// itself. Only a list of two or more gives a warning.
static std::string grpc_message(const Document* message, std::string_view request, ImportReport& report)
{
    if (!message)
        return {};
    if (message->is_array()) {
        if (message->size() >= 2)
            report.warnings.push_back("request '" + std::string(request) + "': " + std::to_string(message->size())
                + " message variants — kept the selected one");
        return converted(selected_element(*message), "message");
    }
    if (message->is_object())
        return converted(message, "message");
    return value_to_string(*message);
}

static std::string grpc_target(std::string_view url)
{
    std::string target(trimmed(url));
    if (target.starts_with("grpcs://"))
        return "https://" + target.substr(8);
    if (target.starts_with("grpc://"))
        return target.substr(7);
    return target;
}

static store::GrpcConfig grpc_config(const Document* block, std::string_view request, ImportReport& report)
{
    store::GrpcConfig grpc;
    std::string proto = converted(block, "protoFilePath");
    // The source has to be chosen before the path is moved into the list below, as `proto` must
    // not be relied on afterwards.
    grpc.source = proto.empty() ? "reflection" : "proto";
    if (!proto.empty())
        grpc.proto_files.push_back(std::move(proto));

    std::string method = converted(block, "method");
    // Leading slashes are dropped first, then the name is split at the last slash:
    // "/pkg.Greeter/SayHello" gives service "pkg.Greeter" and method "SayHello". Without a slash
    // the service stays empty, and text of slashes alone leaves both empty.
    size_t first = method.find_first_not_of('/');
    method.erase(0, first == std::string::npos ? method.size() : first);
    if (size_t slash = method.rfind('/'); slash != std::string::npos) {
        grpc.service = method.substr(0, slash);
        grpc.method = method.substr(slash + 1);
    } else {
        grpc.method = std::move(method);
    }

    grpc.target = grpc_target(converted(block, "url"));
    grpc.message = grpc_message(member(block, "message"), request, report);
    grpc.metadata = headers_of(member(block, "metadata"));
    return grpc;
}

// Builds one block comment with a line for each assertion, such as " *   res.status eq 200", and
// marks the disabled ones. Trimming the end removes the space left over when an assertion has no
// value.
static std::string assertion_comment(const Document& assertions)
{
    std::string out = "/* OpenCollection assertions — not executed; port them to lk.test(...):\n";
    for (const Document& assertion : assertions) {
        std::string line = trimmed_end(converted(&assertion, "expression") + " " + converted(&assertion, "operator") + " "
            + converted(&assertion, "value"));
        bool disabled = importer::bool_member(&assertion, "disabled") == std::optional<bool>(true);
        out += " *   " + line + (disabled ? " (disabled)" : "") + "\n";
    }
    return out + " */";
}

// Fills in the protocol and all that depends on it. `request.name` must be set before the call,
// because warnings about bodies and gRPC messages quote it. The gRPC branch leaves the URL, query
// and headers of the request alone: its target and metadata live in `request.grpc`.
static void map_block(std::string_view kind, const Document* block, store::StoredRequest& request, ImportReport& report)
{
    if (kind == "grpc") {
        request.protocol = "grpc";
        request.method = "GET";
        request.grpc = grpc_config(block, request.name, report);
        return;
    }
    if (kind == "websocket") {
        request.protocol = "ws";
        if (member(block, "message"))
            warn_once(report, "WebSocket draft messages are not imported — Quoll composes them in the session pane");
        std::tie(request.url, request.query) = split_url(converted(block, "url"), block, report);
        request.method = "GET";
        request.headers = headers_of(member(block, "headers"));
        return;
    }
    request.protocol = "http";
    // split_url takes a view of a temporary string, which lives until the end of this statement;
    // the pair it returns owns its text, so nothing dangles.
    std::tie(request.url, request.query) = split_url(converted(block, "url"), block, report);
    // The method is trimmed and put in upper case before the test for emptiness, so " post "
    // becomes "POST" and a blank method gets the default for its kind.
    request.method = ascii_upper(std::string(trimmed(converted(block, "method"))));
    if (request.method.empty())
        request.method = kind == "graphql" ? "POST" : "GET";
    request.body = kind == "graphql" ? graphql_body(member(block, "body"), report)
                                     : http_body(member(block, "body"), request.name, report);
    request.headers = headers_of(member(block, "headers"));
}

// Shared by requests and folders. Timeout and redirect following are overwritten even when absent,
// so they end up empty; `max_redirects` is assigned only when a non-negative integer is present.
static void read_settings(const Document* settings, std::optional<uint64_t>& timeout, std::optional<bool>& follow,
    std::optional<uint32_t>& max_redirects)
{
    timeout = non_negative_integer(member(settings, "timeout"));
    follow = importer::bool_member(settings, "followRedirects");
    if (auto max = non_negative_integer(member(settings, "maxRedirects")))
        max_redirects = static_cast<uint32_t>(*max);
}

store::StoredRequest build_request(const Document& document, std::string_view fallback_name, ImportReport& report)
{
    store::StoredRequest request;
    request.name = request_name(document, fallback_name);
    // A document with no recognisable block is treated as HTTP. The block may also be absent when
    // "info" → "type" alone settled the kind.
    std::string_view kind = request_block(document).value_or("http");
    const Document* block = member(document, kind);
    map_block(kind, block, request, report);

    request.auth = auth_of(member(block, "auth"), request.name, report);

    const Document* runtime = member(document, "runtime");
    Scripts scripts = scripts_of(member(runtime, "scripts"), report);
    request.pre_script = std::move(scripts.pre);
    request.post_script = std::move(scripts.post);

    const Document* assertions = importer::list_member(runtime, "assertions");
    // This must follow the assignment of the post-request script, which would otherwise overwrite
    // the comment. The blank line is added only when there is a script to separate it from.
    if (assertions && !assertions->empty()) {
        if (!request.post_script.empty())
            request.post_script += "\n\n";
        request.post_script += assertion_comment(*assertions);
        warn_once(report,
            "declarative assertions have no Quoll equivalent — kept as a comment at the end of the post-request script");
    }
    if (member(document, "docs"))
        warn_once(report, "request documentation (`docs`) is not imported");

    request.id = uuid::new_v4();
    request.variables = variables_of(member(runtime, "variables"));
    read_settings(member(document, "settings"), request.timeout_ms, request.follow_redirects, request.max_redirects);
    return request;
}

// Reads a folder's defaults from its "request" member; without one all settings keep their initial
// state. Scripts, variables and auth sit directly under it, whereas a request document keeps its
// scripts and variables under "runtime".
store::FolderSettings folder_settings(const Document& document, ImportReport& report)
{
    store::FolderSettings settings;
    const Document* defaults = member(document, "request");
    if (!defaults)
        return settings;
    Scripts scripts = scripts_of(member(defaults, "scripts"), report);
    settings.pre_script = std::move(scripts.pre);
    settings.post_script = std::move(scripts.post);
    settings.variables = variables_of(member(defaults, "variables"));
    settings.auth = auth_of(member(defaults, "auth"), FOLDER_LABEL, report);
    settings.headers = headers_of(member(defaults, "headers"));
    // Folder settings sit one level deeper than those of a request, under "settings" → "http".
    read_settings(member(member(defaults, "settings"), "http"), settings.timeout_ms, settings.follow_redirects,
        settings.max_redirects);
    return settings;
}

}
