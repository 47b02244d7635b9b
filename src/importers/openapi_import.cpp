/*
 * Turns a parsed OpenAPI 3 or Swagger 2 document into a folder of request files. The import first
 * settles the base URL, variables and auth and stores them as settings of a new top folder, so the
 * requests written below it can refer to them. The operations are then collected into one flat
 * list, and each becomes a single request, either directly in the top folder or in the folder of
 * its first tag. A shared writer carries the document, the example maker, the report and the
 * progress counts through these steps. The first error stops the run and goes through
 * abandon_import, so the caller gets either a full report or an error.
 */
#include "importers/openapi_import.h"

#include "importers/import_folders_internal.h"
#include "importers/openapi_examples_internal.h"
#include "importers/openapi_security_internal.h"
#include "importers/openapi_support_internal.h"
#include "store/ops/environment_ops.h"
#include "store/ops/names.h"
#include "store/ops/request_ops.h"
#include "util/batched_flush.h"
#include "util/uuid.h"

#include <array>
#include <map>
#include <optional>
#include <set>
#include <system_error>

namespace quoll::openapi {

namespace fs = std::filesystem;

using importer::ImportError;
using importer::ImportReport;
using importer::member;
using importer::text_member;
using importer::text_or_empty;

// The operation keys of a path item, in the order their requests are written.
static constexpr std::array<std::string_view, 8> METHODS { "get", "put", "post", "delete", "options", "head", "patch",
    "trace" };

// One operation found in the document. The pointers lead into the document and own nothing, so an
// Op must not outlive it.
struct Op {
    std::string method; // upper-cased
    std::optional<std::string> tag;
    std::string path; // the path key as written
    const Document* operation = nullptr;
    const Document* path_parameters = nullptr; // the path item's list, or null
};

// An empty url means the document names no host or server; the baseUrl variable is still created
// then, with no value.
struct BaseUrl {
    std::string url;
    store::Variables server_variables;
};

// What writing the operations needs besides the operation itself.
struct Writer {
    // The members are references to objects owned by the import's callers up the stack, so a
    // Writer is only usable during that one call.
    const Document& document;
    Mode mode;
    const SecuritySchemes& schemes;
    ExampleMaker& examples;
    Warnings& warnings;
    ImportReport& report;
    store::SecretAccess& access;
    const importer::Progress& progress;
    // Grows by one per saved request across the top folder and all tag folders, so progress runs
    // on to total without restarting.
    uint64_t done = 0;
    uint64_t total = 0;
};

// Changes only a to z and leaves every other byte alone, so the result doesn't depend on the
// locale.
static std::string ascii_upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Only a "swagger" text starting with 2, such as "2.0", selects Swagger 2. Everything else is read
// as OpenAPI 3, without a look at its "openapi" member.
static Mode mode_of(const Document& document)
{
    const std::string* swagger = text_member(&document, "swagger");
    return swagger && swagger->starts_with('2') ? Mode::Swagger2 : Mode::OpenApi3;
}

static BaseUrl base_url(const Document& document, Mode mode, Warnings& warnings)
{
    BaseUrl out;
    if (mode == Mode::Swagger2) {
        std::string scheme = "https";
        // Only the first scheme counts. With no list, an empty one or a first entry that is not
        // text, https stays.
        if (const Document* schemes = importer::list_member(&document, "schemes");
            schemes && !schemes->empty() && schemes->front().is_string())
            scheme = schemes->front().get<std::string>();
        std::string host = text_or_empty(text_member(&document, "host"));
        // Scheme and base path are no use without a host, so the whole URL stays empty and the
        // user is told to fill it in.
        if (host.empty()) {
            warnings.add("no 'host' in spec — set the baseUrl variable after import");
            return out;
        }
        out.url = scheme + "://" + host + text_or_empty(text_member(&document, "basePath"));
        return out;
    }
    const Document* servers = importer::list_member(&document, "servers");
    if (!servers || servers->empty()) {
        warnings.add("no 'servers' in spec — set the baseUrl variable after import");
        return out;
    }
    const Document& server = servers->front();
    Template url = templatize(text_or_empty(text_member(&server, "url")));
    out.url = std::move(url.text);
    const Document* variables = member(server, "variables");
    // Each placeholder in the server URL becomes a folder variable holding its "default". The
    // value is looked up before the name is moved away, so these two statements must keep their
    // order.
    for (auto& name : url.names) {
        std::string value = text_or_empty(text_member(member(variables, name), "default"));
        out.server_variables.push_back(var(std::move(name), std::move(value)));
    }
    return out;
}

// Lists the operations path by path and, within a path, in the order of METHODS. The result fixes
// both the writing order and the progress total.
static std::vector<Op> collect_operations(const Document& document, Warnings& warnings)
{
    std::vector<Op> ops;
    const Document* paths = member(document, "paths");
    if (!paths || !paths->is_object()) {
        warnings.add("spec has no 'paths' — nothing to import");
        return ops;
    }
    for (auto path = paths->begin(); path != paths->end(); ++path) {
        // A path item may itself be a "$ref", so methods and shared parameters are read from what
        // it points to.
        const Document& item = follow_ref(*path, document);
        const Document* path_parameters = importer::list_member(&item, "parameters");
        for (std::string_view method : METHODS) {
            const Document* operation = member(item, method);
            if (!operation)
                continue;
            Op op { ascii_upper(method), std::nullopt, path.key(), operation, path_parameters };
            // Only the first tag is used, so an operation tagged "pets" and "admin" is written
            // once, under "pets". If the first tag is empty or not text, the operation counts as
            // untagged, whatever follows it.
            if (const Document* tags = importer::list_member(operation, "tags"); tags && !tags->empty()) {
                const Document& tag = tags->front();
                if (tag.is_string() && !tag.get_ref<const std::string&>().empty())
                    op.tag = tag.get<std::string>();
            }
            ops.push_back(std::move(op));
        }
    }
    return ops;
}

// Takes the summary unless it is empty, then the operationId, and last the method and path, as in
// "GET /pets". The file name is derived from this too.
static std::string op_name(const Op& op)
{
    const std::string* summary = text_member(op.operation, "summary");
    if (summary && !summary->empty())
        return *summary;
    if (const std::string* id = text_member(op.operation, "operationId"))
        return *id;
    return op.method + " " + op.path;
}

// The parameters of an operation, sorted by where they go.
struct Parameters {
    const Document* body = nullptr; // the last body parameter
    std::vector<const Document*> form;
};

// Puts path, query and header parameters straight into the request and returns those that make up
// a Swagger 2 body. The request's name must already be set, because the cookie warning quotes it.
static Parameters place_parameters(const Op& op, store::StoredRequest& request, Writer& writer)
{
    Parameters out;
    auto place = [&](const Document& entry) {
        const Document& parameter = follow_ref(entry, writer.document);
        std::string in = text_or_empty(text_member(&parameter, "in"));
        std::string name = text_or_empty(text_member(&parameter, "name"));
        // Tested before the name check below, so a body parameter counts even when it has no name.
        if (in == "body") {
            out.body = &parameter;
            return;
        }
        if (name.empty())
            return;
        if (in == "path") {
            request.variables.push_back(var(name, writer.examples.param_example(parameter)));
        } else if (in == "query" || in == "header") {
            // Optional parameters come along switched off, so a request sends
            // only what the API requires until the user turns more on.
            bool required = importer::bool_member(&parameter, "required").value_or(false);
            model::KeyValue pair { name, writer.examples.param_example(parameter), required };
            (in == "query" ? request.query : request.headers).push_back(std::move(pair));
        } else if (in == "cookie") {
            writer.warnings.add("cookie parameter '" + name + "' on '" + request.name + "' not imported");
        } else if (in == "formData") {
            out.form.push_back(&parameter);
        }
    };
    // The path item's parameters come before the operation's own. As the last body parameter wins,
    // an operation's body replaces one given for the whole path.
    for (const Document* list : { op.path_parameters, importer::list_member(op.operation, "parameters") })
        if (list)
            for (const auto& entry : *list)
                place(entry);
    return out;
}

// A body parameter takes precedence over form fields, and its text is sent as JSON. Without
// either, the request has no body.
static model::RequestBody swagger_body(const Parameters& parameters, Writer& writer)
{
    if (parameters.body) {
        const Document* schema = member(*parameters.body, "schema");
        return model::RawBody { schema ? body_text(writer.examples.schema_example(*schema)) : std::string(),
            "application/json" };
    }
    if (parameters.form.empty())
        return model::NoBody {};
    model::KeyValues fields;
    bool has_file = false;
    for (const Document* parameter : parameters.form) {
        const std::string* type = text_member(parameter, "type");
        // One parameter of type "file" is enough to turn the whole form from urlencoded into
        // multipart.
        has_file = has_file || (type && *type == "file");
        fields.push_back({ text_or_empty(text_member(parameter, "name")), writer.examples.param_example(*parameter), true });
    }
    if (!has_file)
        return model::FormUrlencodedBody { std::move(fields) };
    model::MultipartFields parts;
    for (auto& field : fields)
        parts.push_back(model::MultipartText { std::move(field.key), std::move(field.value) });
    return model::MultipartBody { std::move(parts) };
}

// Picks one media type by preference, not by position: JSON, then urlencoded, then multipart, then
// whatever comes first. A content with "application/xml" and "application/json" therefore gives a
// JSON body.
static model::RequestBody openapi3_body(const Op& op, Writer& writer)
{
    const Document* request_body = member(op.operation, "requestBody");
    if (!request_body)
        return model::NoBody {};
    const Document* content = member(follow_ref(*request_body, writer.document), "content");
    if (!content || !content->is_object() || content->empty())
        return model::NoBody {};
    if (const Document* json = member(*content, "application/json"))
        return model::RawBody { writer.examples.media_example(*json), "application/json" };
    if (const Document* form = member(*content, "application/x-www-form-urlencoded"))
        return model::FormUrlencodedBody { schema_fields(member(*form, "schema"), writer.document) };
    if (const Document* multipart = member(*content, "multipart/form-data")) {
        model::MultipartFields parts;
        for (auto& field : schema_fields(member(*multipart, "schema"), writer.document))
            parts.push_back(model::MultipartText { std::move(field.key), std::move(field.value) });
        return model::MultipartBody { std::move(parts) };
    }
    // Some other media type: its example becomes raw text labelled with the content key itself.
    // The check for an empty content above makes reading the first entry valid.
    return model::RawBody { writer.examples.media_example(content->front()), content->begin().key() };
}

// Every request gets a file of its own: the slug numbered on while it is
// used in this folder by this import or taken by a file already there.
static std::expected<fs::path, ImportError> new_request_path(const fs::path& folder, const std::string& name,
    std::set<std::string>& used)
{
    std::string base = store::slug(name);
    // With the slug "list", three requests of that name become "list", "list-2" and "list-3". The
    // bound is inclusive, and running out of tries is an error, so no existing file is
    // overwritten.
    for (uint32_t number = 1; number <= store::MAX_NAME_TRIES; ++number) {
        std::string chosen = number == 1 ? base : base + "-" + std::to_string(number);
        if (used.contains(chosen) || importer::is_occupied(store::request_file(folder, chosen)))
            continue;
        used.insert(chosen);
        return store::request_file(folder, chosen);
    }
    return std::unexpected(ImportError::from_store(store::no_free_name(folder, store::request_file(folder, base).filename().native())));
}

// Builds one request and saves it. Name and method are set first, then parameters, then the body,
// since a Swagger 2 body is made from what the parameter step returns.
static std::expected<void, ImportError> write_op(const Op& op, const fs::path& folder, std::set<std::string>& used,
    Writer& writer)
{
    store::StoredRequest request;
    request.id = uuid::new_v4();
    request.name = op_name(op);
    request.protocol = "http";
    request.method = op.method;
    // The path is joined to a variable instead of the real address, so "/pets" becomes
    // "{{baseUrl}}/pets" and changing the one folder variable moves all requests that inherit it.
    request.url = "{{baseUrl}}" + templatize(op.path).text;

    Parameters parameters = place_parameters(op, request, writer);
    request.body = writer.mode == Mode::Swagger2 ? swagger_body(parameters, writer) : openapi3_body(op, writer);
    // The mere presence of "security" decides: an empty list is still the operation's own answer
    // and goes to resolve_security. Only a missing member makes the request inherit its auth from
    // the folder.
    if (const Document* security = member(op.operation, "security"))
        request.auth = resolve_security(security, writer.schemes, writer.warnings);
    else
        request.auth = model::InheritAuth {};

    // The path goes to the store as it is: with bytes that are not UTF-8
    // replaced, a target folder whose name holds such bytes would turn into
    // another folder, and the request would be written there or not at all.
    auto path = new_request_path(folder, request.name, used);
    if (!path)
        return std::unexpected(path.error());
    auto saved = store::save_request(*path, request, writer.access);
    if (!saved)
        return std::unexpected(ImportError::from_store(saved.error()));
    // Counted only after the save succeeded, so progress never reports a request that was not
    // stored.
    writer.report.requests += 1;
    writer.done += 1;
    if (writer.progress)
        writer.progress(writer.done, writer.total);
    return {};
}

static std::expected<void, ImportError> write_tag_folders(const std::vector<Op>& ops, const fs::path& top,
    Writer& writer)
{
    // Groups by tag in sorted tag order, while operations within a tag keep their document order.
    // The map holds pointers into ops, so that vector must not change while the folders are
    // written.
    std::map<std::string, std::vector<const Op*>> by_tag;
    for (const Op& op : ops)
        if (op.tag)
            by_tag[*op.tag].push_back(&op);
    for (const auto& [tag, tagged] : by_tag) {
        fs::path folder = top / store::sanitize_name(tag);
        std::error_code error;
        // The error_code overload reports failure as a value, and a folder that already exists is
        // not an error.
        fs::create_directories(folder, error);
        if (error)
            return std::unexpected(ImportError::folder_not_created(store::display_path(folder)));
        if (auto saved = store::save_folder_settings(folder, store::FolderSettings {}, writer.access); !saved)
            return std::unexpected(ImportError::from_store(saved.error()));
        writer.report.folders += 1;
        // Starts empty for each tag, because names need to differ only within one folder: "pets"
        // and "admin" may both hold a "list".
        std::set<std::string> used;
        for (const Op* op : tagged)
            if (auto written = write_op(*op, folder, used, writer); !written)
                return written;
    }
    return {};
}

// Writes the requests and tag folders into the new top folder.
static std::expected<void, ImportError> write_operations(const fs::path& top, const Document& document, Mode mode,
    const SecuritySchemes& schemes, Warnings& warnings, ImportReport& report, const importer::Progress& progress,
    store::SecretAccess& access)
{
    // Everything below the new folder is new, so its files are flushed once
    // at the end instead of one by one.
    util::BatchedFlush batch(top);
    // Collected in full before anything is written, because the list's size is the progress total.
    std::vector<Op> ops = collect_operations(document, warnings);
    // One maker serves all operations, so a schema reference measured for one request need not be
    // measured again for the next.
    ExampleMaker examples(document, warnings);
    Writer writer { document, mode, schemes, examples, warnings, report, access, progress, 0, ops.size() };
    // Announces the total before the first file, so a listener gets a call even when there are no
    // operations.
    if (progress)
        progress(0, writer.total);

    std::set<std::string> used;
    for (const Op& op : ops)
        if (!op.tag)
            if (auto written = write_op(op, top, used, writer); !written)
                return std::unexpected(written.error());
    if (auto written = write_tag_folders(ops, top, writer); !written)
        return std::unexpected(written.error());
    // A flush can fail after every write seemed to succeed, so the import counts as done only once
    // this returns no error.
    if (auto error = batch.finish())
        return std::unexpected(ImportError::from_store(store::io_error(top, error)));
    return {};
}

// Reads everything the top folder's settings need before creating it, then writes the requests
// into it. The report is returned only if every step succeeded.
std::expected<ImportReport, ImportError> import(const fs::path& target, const Document& document,
    const importer::Progress& progress, store::SecretAccess& access)
{
    ImportReport report;
    Warnings warnings(report);
    Mode mode = mode_of(document);
    const std::string* title = text_member(member(document, "info"), "title");
    report.name = title ? *title : "Imported API";

    BaseUrl base = base_url(document, mode, warnings);
    store::FolderSettings settings;
    // Added even when empty, since every request URL refers to it. The server variables follow,
    // because the base URL's own text may contain them.
    settings.variables.push_back(var("baseUrl", std::move(base.url)));
    for (auto& variable : base.server_variables)
        settings.variables.push_back(std::move(variable));
    // Includes baseUrl itself, so a server URL with two placeholders gives 3.
    report.variables = settings.variables.size();
    SecuritySchemes schemes = security_schemes(document, mode);
    settings.auth = resolve_security(member(document, "security"), schemes, warnings);

    auto top = importer::create_top_folder(target, report.name, settings, report, access);
    if (!top)
        return std::unexpected(top.error());
    auto written = write_operations(*top, document, mode, schemes, warnings, report, progress, access);
    // From here on a top folder exists, so an error can't simply be returned: it passes through
    // abandon_import together with that folder.
    if (!written)
        return std::unexpected(importer::abandon_import(*top, std::move(written.error()), access));
    // Done last, when no step can add more warnings. Several requests can raise the same text, as
    // when two of them use a oneOf schema.
    report.warnings = dedup(std::move(report.warnings));
    return report;
}

}
