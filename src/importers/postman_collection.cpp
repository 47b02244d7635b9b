/*
 * Converts the JSON text of a Postman collection into a new top folder with sub-folders and
 * request files. import_collection_with_progress checks the document, creates the top folder from
 * the collection's variables and auth, and hands the items to write_items, which counts the
 * requests and starts the recursive walk_items. For each request the walk calls build_request,
 * which only converts data, and then picks a free path and saves. Members that are missing or of
 * the wrong type mostly become empty values or defaults, while unsupported features add warnings
 * to the shared report. Errors from the store or the file system end the walk, and any failure
 * after the top folder exists goes through abandon_import.
 */
#include "importers/postman_collection.h"

#include "importers/document.h"
#include "importers/import_folders_internal.h"
#include "importers/import_guards.h"
#include "importers/import_helpers.h"
#include "importers/postman_collection_internal.h"
#include "store/ops/environment_ops.h"
#include "store/ops/names.h"
#include "store/ops/request_ops.h"
#include "util/batched_flush.h"
#include "util/uuid.h"

#include <algorithm>
#include <system_error>

namespace quoll::importer {

namespace fs = std::filesystem;

// The redirect port when a collection names none or one the listener cannot
// serve: the port the OAuth 2.0 loopback listener uses by default.
static constexpr uint16_t DEFAULT_REDIRECT_PORT = 8089;

// One instance serves the whole walk. The callback is held by reference, so it has to live until
// the walk is over.
struct ProgressState {
    const Progress& callback;
    uint64_t done = 0;
    uint64_t total = 0;
};

// Changes the bytes a to z only, whatever the locale, so "post" becomes "POST" and the bytes of
// other characters stay as they are.
static std::string ascii_upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Headers, query pairs and URL-encoded fields share one shape: a text "key"
// is required, the value is a text or empty, and only a boolean "disabled"
// switches an entry off.
static model::KeyValues parse_headers(const Document* list)
{
    model::KeyValues out;
    // The header member is passed in without a check of its type, so a text or an object has to be
    // caught here.
    if (!list || !list->is_array())
        return out;
    for (const auto& entry : *list) {
        const std::string* key = text_member(&entry, "key");
        if (!key)
            continue;
        out.push_back({ *key, text_or_empty(text_member(&entry, "value")), !bool_member(&entry, "disabled").value_or(false) });
    }
    return out;
}

// Tries three forms in turn: a plain text, the "raw" text of an object, and last the "host" and
// "path" lists. Host a, b with path c, d gives "a.b/c/d". The result may still contain a query,
// which build_request cuts off.
std::string parse_url(const Document* url)
{
    if (!url)
        return {};
    if (url->is_string())
        return url->get<std::string>();
    if (const std::string* raw = text_member(url, "raw"))
        return *raw;
    auto joined = [&](std::string_view key, std::string_view separator) {
        std::string out;
        const Document* parts = list_member(url, key);
        if (!parts)
            return out;
        // A flag is used, and not a test for empty output, because an empty first part must still
        // be followed by a separator. Parts that are not texts add neither text nor separator:
        // "a", 5, "b" joined by "/" gives "a/b".
        bool first = true;
        for (const auto& part : *parts) {
            if (!part.is_string())
                continue;
            if (!first)
                out += separator;
            out += part.get<std::string>();
            first = false;
        }
        return out;
    };
    std::string text = joined("host", ".");
    std::string path = joined("path", "/");
    // The slash is added only when there is a path, so a host alone does not gain a trailing one.
    if (!path.empty())
        text += "/" + path;
    return text;
}

// The pairs after the first "?", split at every "&", each at its first "=";
// nothing is decoded, since the request keeps what the user wrote.
static model::KeyValues split_query(std::string_view query)
{
    model::KeyValues out;
    size_t start = 0;
    // For "a=1&&b" the pieces are "a=1", an empty one that is dropped, and "b", which gets an
    // empty value. The last piece ends at the size, 6, so start becomes 7 and the loop stops.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        std::string_view piece = query.substr(start, end - start);
        if (!piece.empty()) {
            // Only the first "=" separates, so "a=b=c" is the key "a" with the value "b=c". Each
            // pair is switched on, since a query text has no way to mark one as disabled.
            size_t equals = piece.find('=');
            if (equals == std::string_view::npos)
                out.push_back({ std::string(piece), {}, true });
            else
                out.push_back({ std::string(piece.substr(0, equals)), std::string(piece.substr(equals + 1)), true });
        }
        start = end + 1;
    }
    return out;
}

// A language not listed here, or none at all, gives an empty content type, which parse_body stores
// in the raw body as it is.
std::string language_to_content_type(std::string_view language)
{
    if (language == "json")
        return "application/json";
    if (language == "xml")
        return "application/xml";
    if (language == "javascript")
        return "application/javascript";
    if (language == "html")
        return "text/html";
    if (language == "text")
        return "text/plain";
    return {};
}

static model::MultipartFields parse_form_data(const Document* list)
{
    model::MultipartFields out;
    if (!list)
        return out;
    for (const auto& entry : *list) {
        const std::string* key = text_member(&entry, "key");
        if (!key)
            continue;
        const std::string* type = text_member(&entry, "type");
        // Only the exact type "file" makes a file field, read from "src". Any other type, or a
        // missing one, makes a text field read from "value".
        if (type && *type == "file")
            out.push_back(model::MultipartFile { *key, text_or_empty(text_member(&entry, "src")), {} });
        else
            out.push_back(model::MultipartText { *key, text_or_empty(text_member(&entry, "value")) });
    }
    return out;
}

// A text is taken over unchanged, since it already is what the editor of the variables held. Any
// other value is written out as indented JSON, and a missing or null one gives an empty text.
static std::string graphql_variables(const Document* variables)
{
    if (!variables || variables->is_null())
        return {};
    if (variables->is_string())
        return variables->get<std::string>();
    return to_indented_json(*variables);
}

// The mode decides which one member is read, so content left under the other modes is not
// imported. A body without a text mode counts as no body and gives no warning, while an unknown
// mode gives one that names the request.
static model::RequestBody parse_body(const Document* body, std::string_view request_name, ImportReport& report)
{
    const std::string* mode = text_member(body, "mode");
    if (!mode)
        return model::NoBody {};
    if (*mode == "raw") {
        // The language sits two levels down, in "options" and then "raw", beside the body's own
        // "raw" text.
        const Document* options = member(member(body, "options"), "raw");
        return model::RawBody { text_or_empty(text_member(body, "raw")),
            language_to_content_type(text_or_empty(text_member(options, "language"))) };
    }
    if (*mode == "urlencoded")
        return model::FormUrlencodedBody { parse_headers(list_member(body, "urlencoded")) };
    if (*mode == "formdata")
        return model::MultipartBody { parse_form_data(list_member(body, "formdata")) };
    if (*mode == "file")
        return model::FileBody { text_or_empty(text_member(member(body, "file"), "src")), {} };
    if (*mode == "graphql") {
        const Document* graphql = member(body, "graphql");
        return model::GraphQlBody { text_or_empty(text_member(graphql, "query")),
            graphql_variables(member(graphql, "variables")) };
    }
    report.warnings.push_back(
        "request '" + std::string(request_name) + "': body mode '" + *mode + "' not supported, skipped");
    return model::NoBody {};
}

// A script is a list of lines; a single text is taken as the whole script,
// since the format allows both and dropping it would lose the user's code.
static std::string script_text(const Document* exec)
{
    if (!exec)
        return {};
    if (exec->is_string())
        return exec->get<std::string>();
    std::string out;
    if (!exec->is_array())
        return out;
    bool first = true;
    for (const auto& line : *exec) {
        if (!line.is_string())
            continue;
        // Line breaks go between lines only, so "a", "b" gives "a", a line break and "b". As the
        // flag and not the output's length decides, a script that starts with an empty line keeps
        // it.
        if (!first)
            out += '\n';
        out += line.get<std::string>();
        first = false;
    }
    return out;
}

// Sets the pre script from "prerequest" events and the post script from "test" events. Events with
// any other "listen" value leave the request unchanged.
static void read_scripts(const Document& item, store::StoredRequest& request)
{
    const Document* events = list_member(&item, "event");
    if (!events)
        return;
    for (const auto& event : *events) {
        std::string listen = text_or_empty(text_member(&event, "listen"));
        std::string text = script_text(member(member(event, "script"), "exec"));
        if (listen == "prerequest")
            request.pre_script = std::move(text);
        else if (listen == "test")
            request.post_script = std::move(text);
    }
}

static std::string item_name(const Document& item)
{
    const std::string* name = text_member(&item, "name");
    return name ? *name : "Untitled";
}

// Writes nothing to disk and leaves the credentials in the auth as read, so the caller has to run
// protect_credentials before saving.
store::StoredRequest build_request(const Document& item, ImportReport& report)
{
    store::StoredRequest request;
    request.id = uuid::new_v4();
    request.name = item_name(item);
    // These defaults are what remains when the "request" member is a bare text, which supplies the
    // URL only.
    request.protocol = "http";
    request.method = "GET";
    request.auth = model::InheritAuth {};

    const Document* source = member(item, "request");
    if (source && source->is_string()) {
        request.url = source->get<std::string>();
    } else if (source && source->is_object()) {
        if (const std::string* method = text_member(source, "method"))
            request.method = ascii_upper(*method);
        request.headers = parse_headers(member(source, "header"));

        const Document* url = member(source, "url");
        std::string text = parse_url(url);
        // For "h/p?a=1" the position is 3, so the URL becomes "h/p" and the query text "a=1".
        // Without a question mark the position is npos, and substr then returns the whole text.
        size_t question = text.find('?');
        request.url = text.substr(0, question);
        // The list is preferred over the query in the URL text because its entries can be marked
        // as disabled. Only one of the two sources is read, otherwise each parameter would appear
        // twice.
        if (const Document* query = list_member(url, "query"))
            request.query = parse_headers(query);
        else if (question != std::string::npos)
            request.query = split_query(std::string_view(text).substr(question + 1));

        request.body = parse_body(member(source, "body"), request.name, report);
        warn_about_local_files(request.body, request.name, report);
        // A request without an auth member gets the inherit setting here, just as a folder does.
        request.auth = folder_auth_of(member(source, "auth"), request.name, report);
    }
    // Scripts belong to the item and not to its "request" member, so they are read for the bare
    // text form as well.
    read_scripts(item, request);
    return request;
}

// Entries without a text key are skipped, and those with the same key are all kept in their order.
// Unlike headers, a value that is not a text is converted instead of being replaced by an empty
// one.
store::Variables parse_variables(const Document& list)
{
    store::Variables out;
    for (const auto& entry : list) {
        const std::string* key = text_member(&entry, "key");
        if (!key)
            continue;
        store::Variable variable;
        variable.key = *key;
        if (const Document* value = member(entry, "value"))
            variable.value = opencollection::value_to_string(*value);
        variable.enabled = !bool_member(&entry, "disabled").value_or(false);
        const std::string* type = text_member(&entry, "type");
        variable.secret = type && *type == "secret";
        out.push_back(std::move(variable));
    }
    return out;
}

// Postman keeps a scheme's settings under the scheme's name: from format
// 2.1 on as a list of {key, value} entries, where the first entry with the
// key wins; in format 2.0 as an object whose members are the settings.
class SchemeSettings {
public:
    // Reduces any shape other than a list or an object to null, so the lookup has just two forms
    // to handle. Only the pointer is kept, so the document must outlive this object.
    explicit SchemeSettings(const Document* settings)
        : m_settings(settings && (settings->is_array() || settings->is_object()) ? settings : nullptr)
    {
    }

    // A setting that is not there gives an empty text, which callers cannot tell apart from one
    // stored as empty.
    std::string operator[](std::string_view key) const
    {
        if (!m_settings)
            return {};
        if (m_settings->is_object()) {
            const Document* value = member(*m_settings, key);
            return value ? opencollection::value_to_string(*value) : std::string();
        }
        for (const auto& entry : *m_settings) {
            const std::string* name = text_member(&entry, "key");
            if (!name || *name != key)
                continue;
            // The first entry with the key ends the search even when it has no value. With two
            // entries for "token" holding x and y, the result is x.
            const Document* value = member(entry, "value");
            return value ? opencollection::value_to_string(*value) : std::string();
        }
        return {};
    }

private:
    const Document* m_settings;
};

// Settings in neither of the two shapes: what they hold cannot be read, and
// credentials written empty without a word would fail only at the first send.
static bool has_unreadable_settings(const Document* settings)
{
    // Missing or null settings count as readable: the scheme was chosen but not filled in, so
    // empty credentials are the right result and need no warning.
    if (!settings || settings->is_null() || settings->is_object())
        return false;
    if (!settings->is_array())
        return true;
    // One entry without a text key is enough to make the list unreadable, while an empty list is
    // fine.
    return std::any_of(settings->begin(), settings->end(),
        [](const Document& entry) { return !text_member(&entry, "key"); });
}

// An empty URI gives the default port without a warning, and one that is not a loopback URL gives
// the default port with a warning. A loopback URL keeps its port, but a path other than
// "/callback" adds a warning: port 9000 with "/cb" returns 9000 and asks for "/callback" on 9000
// to be registered.
static uint16_t redirect_port(const std::string& uri, ImportReport& report)
{
    if (uri.empty())
        return DEFAULT_REDIRECT_PORT;
    auto loopback = loopback_port(uri);
    if (!loopback) {
        report.warnings.push_back("oauth2 redirect URI '" + uri
            + "' is not a loopback URL — using http://localhost:8089/callback (register it with your provider)");
        return DEFAULT_REDIRECT_PORT;
    }
    if (loopback->path != "/callback")
        report.warnings.push_back("oauth2 redirect URI '" + uri + "': Quoll listens on /callback — register http://localhost:"
            + std::to_string(loopback->port) + "/callback with your provider");
    return loopback->port;
}

// An unsupported grant returns before any other setting is read, so it gives a single warning and
// no half-filled auth. The client secret is still in the result, and callers pass it to
// protect_credentials before saving.
static model::Auth oauth2_of(const SchemeSettings& settings, ImportReport& report)
{
    model::OAuth2Auth oauth;
    std::string grant = settings["grant_type"];
    // A missing grant type is read as the authorization code grant.
    if (grant.empty() || grant == "authorization_code") {
        oauth.grant = model::OAuth2Grant::AuthorizationCode;
    } else if (grant == "client_credentials") {
        oauth.grant = model::OAuth2Grant::ClientCredentials;
    } else if (grant == "authorization_code_with_pkce") {
        oauth.grant = model::OAuth2Grant::AuthorizationCode;
        oauth.use_pkce = true;
    } else {
        report.warnings.push_back("oauth2 grant '" + grant + "' not supported — set to No Auth");
        return model::NoAuth {};
    }
    oauth.redirect_port = redirect_port(settings["redirect_uri"], report);
    // This check and the two after it only tell the user that the request will behave differently
    // from what the collection asked for. The auth is imported all the same.
    if (settings["addTokenTo"] == "queryParams")
        report.warnings.push_back("oauth2: token is always sent as an Authorization header, not a query param");
    if (settings["client_authentication"] == "header")
        report.warnings.push_back(
            "oauth2: client credentials are sent in the token request body (Basic header authentication not supported)");
    if (settings["challengeAlgorithm"] == "plain")
        report.warnings.push_back("oauth2: only the S256 PKCE challenge method is supported");
    oauth.auth_url = settings["authUrl"];
    oauth.token_url = settings["accessTokenUrl"];
    oauth.client_id = settings["clientId"];
    oauth.client_secret = settings["clientSecret"];
    oauth.scope = settings["scope"];
    return oauth;
}

// The settings of one of the schemes the workspace offers, with a warning
// when they cannot be read.
static SchemeSettings settings_of(const Document& auth, const std::string& type, std::string_view owner,
    ImportReport& report)
{
    // The settings are stored under the scheme's own name, so type "basic" reads the member
    // "basic".
    const Document* settings = member(auth, type);
    if (has_unreadable_settings(settings))
        report.warnings.push_back("'" + std::string(owner) + "': the " + type
            + " auth settings are in a form that cannot be read — set the credentials by hand");
    // After a warning the settings are still handed on: a list with one bad entry yields the
    // values of its good ones, and an unreadable shape yields empty texts.
    return SchemeSettings(settings);
}

// Serves the collection, its folders and its requests alike, with the owner's name used in
// warnings about unreadable settings. Secrets are returned as read, so each caller has to run
// protect_credentials on the result before it is saved.
model::Auth folder_auth_of(const Document* auth, std::string_view owner, ImportReport& report)
{
    // Exports write "auth": null for "inherit from the parent", the same as
    // leaving the member out; it is no "No Auth" setting.
    if (!auth || auth->is_null())
        return model::InheritAuth {};
    const std::string* type = text_member(auth, "type");
    // An auth object without a text type means no auth, which differs from a missing auth object,
    // which means inherit.
    if (!type || *type == "noauth" || *type == "none")
        return model::NoAuth {};
    if (*type == "basic") {
        SchemeSettings settings = settings_of(*auth, *type, owner, report);
        return model::BasicAuth { .username = settings["username"], .password = settings["password"] };
    }
    if (*type == "bearer")
        return model::BearerAuth { .token = settings_of(*auth, *type, owner, report)["token"] };
    if (*type == "apikey") {
        SchemeSettings settings = settings_of(*auth, *type, owner, report);
        // Only the exact text "query" puts the key into the query. Anything else, a missing "in"
        // included, puts it into a header.
        return model::ApiKeyAuth { .key = settings["key"],
            .value = settings["value"],
            .location = settings["in"] == "query" ? model::ApiKeyLocation::Query : model::ApiKeyLocation::Header };
    }
    if (*type == "oauth2")
        return oauth2_of(settings_of(*auth, *type, owner, report), report);
    report.warnings.push_back("auth type '" + *type + "' not supported — set to No Auth");
    return model::NoAuth {};
}

// Has to use the same tests in the same order as walk_items, or the progress would not end at its
// total. An entry with an "item" list is a folder even if it also has a request, and an entry with
// neither is not counted. A folder of two requests beside a single request gives 3.
uint64_t count_requests(const Document& items)
{
    uint64_t count = 0;
    for (const auto& item : items) {
        if (const Document* children = list_member(&item, "item"))
            count += count_requests(*children);
        else if (member(item, "request"))
            count += 1;
    }
    return count;
}

// Every request gets a file of its own: the slug made unique among the
// names used in this folder, then numbered on while the file is taken, by a
// request written earlier or by a file that was there before.
static std::expected<fs::path, ImportError> new_request_path(const fs::path& folder, const std::string& name,
    opencollection::UsedNames& used)
{
    std::string base = store::slug(name);
    // This compares with the names used during this import only. The loop below then checks the
    // disk, where a file may have been before.
    std::string chosen = opencollection::unique(base, used);
    uint32_t number = 2;
    while (is_occupied(store::request_file(folder, chosen))) {
        std::string candidate;
        do {
            // The number is never reset between the rounds of the outer loop, so both loops
            // together stop at the limit. The error names the file of the plain slug, not the last
            // candidate.
            if (number > store::MAX_NAME_TRIES)
                return std::unexpected(ImportError::from_store(
                    store::no_free_name(folder, store::request_file(folder, base).filename().native())));
            // If "login" was chosen but its file is taken, the next candidate is "login (2)". When
            // that name is already in the used set, the inner loop goes on to "login (3)" without
            // asking the disk.
            candidate = base + " (" + std::to_string(number++) + ")";
        } while (used.contains(candidate));
        // The name is recorded before the disk check, so a candidate found taken is not tried
        // again for a later item.
        used.insert(candidate);
        chosen = std::move(candidate);
    }
    return store::request_file(folder, chosen);
}

// Handles one folder level and calls itself for each sub-folder. The first error is passed
// straight up and stops the walk at all levels, with the files written so far left for the caller
// to deal with.
static std::expected<void, ImportError> walk_items(const Document& items, const fs::path& folder, ImportReport& report,
    ProgressState& progress, store::SecretAccess& access)
{
    // One set per folder, shared by its sub-folders and its requests, so that names are kept apart
    // across both kinds.
    opencollection::UsedNames used;
    for (const auto& item : items) {
        std::string name = item_name(item);
        // The "item" list is tested before "request", as in count_requests. An empty list still
        // makes a folder.
        if (const Document* children = list_member(&item, "item")) {
            store::FolderSettings settings;
            settings.auth = folder_auth_of(member(item, "auth"), name, report);
            protect_credentials(settings.auth, access);
            fs::path sub_folder = folder / opencollection::unique(store::sanitize_name(name), used);
            std::error_code error;
            fs::create_directories(sub_folder, error);
            if (error)
                return std::unexpected(ImportError::folder_not_created(store::display_path(sub_folder)));
            // The settings are saved before the children are walked, so a sub-folder is complete
            // in itself before anything is placed inside it.
            if (auto saved = store::save_folder_settings(sub_folder, settings, access); !saved)
                return std::unexpected(ImportError::from_store(saved.error()));
            report.folders += 1;
            if (auto walked = walk_items(*children, sub_folder, report, progress, access); !walked)
                return walked;
            continue;
        }
        // An item with neither children nor a request has nothing to save and creates no file.
        if (!member(item, "request"))
            continue;
        store::StoredRequest request = build_request(item, report);
        protect_credentials(request.auth, access);
        auto path = new_request_path(folder, request.name, used);
        if (!path)
            return std::unexpected(path.error());
        auto saved = store::save_request(*path, request, access);
        if (!saved)
            return std::unexpected(ImportError::from_store(saved.error()));
        report.requests += 1;
        // Counted after the save, so the callback reports files that were really written, and its
        // last call has done equal to total.
        progress.done += 1;
        if (progress.callback)
            progress.callback(progress.done, progress.total);
    }
    return {};
}

// Writes the collection's items into its new top folder.
static std::expected<void, ImportError> write_items(const Document& items, const fs::path& top, ImportReport& report,
    const Progress& progress, store::SecretAccess& access)
{
    // Everything below the new folder is new, so its files are flushed once
    // at the end instead of one by one: thousands of requests in seconds.
    util::BatchedFlush batch(top);
    // The requests are counted before the first is written, so the callback gets the final total
    // from its first call on.
    ProgressState state { progress, 0, count_requests(items) };
    if (auto walked = walk_items(items, top, report, state, access); !walked)
        return walked;
    // A failed flush fails the import, because until then the files may not have reached the disk.
    // If the walk itself fails, finish is not called and the error goes back at once.
    if (auto error = batch.finish())
        return std::unexpected(ImportError::from_store(store::io_error(top, error)));
    return {};
}

// The text is parsed and the "item" list is found before anything is created, so a file that is no
// collection leaves no trace on disk. The settings must be complete before create_top_folder,
// which receives them together with the name.
std::expected<ImportReport, ImportError> import_collection_with_progress(const fs::path& target,
    std::string_view json_text, const Progress& progress, store::SecretAccess& access)
{
    auto document = parse_json_document(json_text);
    if (!document)
        return std::unexpected(document.error());
    const Document* items = list_member(&*document, "item");
    if (!items)
        return std::unexpected(ImportError::not_collection("missing top-level 'item' array"));

    const Document* info = member(*document, "info");
    ImportReport report;
    const std::string* name = text_member(info, "name");
    report.name = name ? *name : "Imported Collection";
    std::string schema = text_or_empty(text_member(info, "schema"));
    // Matches the schema of any 2.x format, such as "/v2.0" or "/v2.1". A missing schema is an
    // empty text and so gives the warning too, but the import goes on in either case.
    if (schema.find("/v2.") == std::string::npos)
        report.warnings.push_back("unrecognized collection schema '" + schema + "' — imported best-effort");

    store::FolderSettings settings;
    // Collection variables become the variables of the top folder. Entries without a text key were
    // dropped by parse_variables, so the count in the report covers only those that were taken
    // over.
    if (const Document* variables = list_member(&*document, "variable"))
        settings.variables = parse_variables(*variables);
    report.variables = settings.variables.size();
    settings.auth = folder_auth_of(member(*document, "auth"), report.name, report);
    protect_credentials(settings.auth, access);

    auto top = create_top_folder(target, report.name, settings, report, access);
    if (!top)
        return std::unexpected(top.error());

    auto written = write_items(*items, *top, report, progress, access);
    // From create_top_folder on there is something on disk, so a failure here goes through
    // abandon_import with the folder and the secret access, and what that returns is the error the
    // caller sees.
    if (!written)
        return std::unexpected(abandon_import(*top, std::move(written.error()), access));
    return report;
}

}
