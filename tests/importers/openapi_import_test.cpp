// OpenAPI 3 and Swagger 2 documents imported into a real workspace folder
// (with the secret store on a private keyring), then read back through the
// store's own readers.

#include "import_fixture.h"
#include "importers/import_file.h"
#include "importers/openapi_import.h"
#include "importers/openapi_security_internal.h"
#include "reference_graph.h"

#include <gtest/gtest.h>

namespace quoll::openapi {
namespace {

namespace fs = std::filesystem;
using importer::ImportReport;

// Imports small OpenAPI and Swagger texts into a workspace folder and compares what was written,
// and what was reported, with exact expected values. Most tests hand a document to import_text,
// then read the resulting files back through request or the folder settings, so both the writing
// and the stored form are covered. A few call the import themselves because they need its progress
// calls, a different target folder or its error. One test leaves the files out and calls
// resolve_security directly. Requests are found by file names derived from the summary or
// operation id, so changing a title, tag or summary in a document also changes the paths its test
// reads.
class OpenApiImport : public test::ImportTest {
protected:
    // The document (JSON or YAML text) imported below the workspace folder.
    ImportReport import_text(std::string_view text, std::vector<std::pair<uint64_t, uint64_t>>* calls = nullptr)
    {
        // A parse or import failure is recorded with EXPECT, because ASSERT cannot return from a
        // function that yields a value. The caller then gets an empty report and goes on, so the
        // first failure in the log is the one to look at.
        auto document = importer::parse_document(text);
        EXPECT_TRUE(document) << (document ? "" : document.error().message());
        if (!document)
            return {};
        // The callback stays empty unless the caller wants the calls. The lambda holds the pointer
        // itself, so the vector has to live until the import returns.
        importer::Progress progress;
        if (calls)
            progress = [calls](uint64_t done, uint64_t total) { calls->push_back({ done, total }); };
        // The workspace root is the target, so the folder named after the API's title lies
        // directly below it.
        auto report = import(m_root, *document, progress, access());
        EXPECT_TRUE(report) << (report ? "" : report.error().message());
        return report ? *report : ImportReport {};
    }

    // The path counts from the workspace root and so begins with the API's folder, as in
    // "Zoo/probe.request.yaml".
    store::StoredRequest request(const std::string& relative) { return read<store::StoredRequest>(m_root / relative); }

    std::string settings_json(const std::string& folder)
    {
        return codec::to_json_compact(store::read_folder_settings(m_root / folder));
    }
};

// Folds keys, values, order and the enabled switch into one string, so that a single comparison
// checks them all: an enabled limit of 20 and a disabled sort give "limit=20;sort=asc(off);".
// Nothing is escaped, so a key or value holding '=' or ';' would make the result ambiguous.
static std::string pairs(const model::KeyValues& values)
{
    std::string out;
    for (const auto& pair : values)
        out += pair.key + "=" + pair.value + (pair.enabled ? ";" : "(off);");
    return out;
}

TEST_F(OpenApiImport, BaseUrlAndServerVariablesGoToTheTopFolder)
{
    // The folder is also the expected report name, so the titles used here must be ones that
    // become folder names unchanged. Warnings are compared as a whole list, including their order.
    struct Case {
        const char* name;
        const char* document;
        const char* folder;
        const char* variables; // compact JSON of the top folder's variables
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        { "swagger takes the first scheme",
            R"({"swagger":"2.0","info":{"title":"S1"},"schemes":["http","https"],"host":"api.local:8080","basePath":"/base","paths":{}})",
            "S1", R"([{"key":"baseUrl","value":"http://api.local:8080/base","enabled":true,"secret":false,"script":false,"reference":""}])", {} },
        { "swagger without schemes is https", R"({"swagger":"2.0","info":{"title":"S2"},"host":"api.local","paths":{}})",
            "S2", R"([{"key":"baseUrl","value":"https://api.local","enabled":true,"secret":false,"script":false,"reference":""}])", {} },
        { "swagger without host", R"({"swagger":"2","info":{"title":"S3"},"basePath":"/v1","paths":{}})", "S3",
            R"([{"key":"baseUrl","value":"","enabled":true,"secret":false,"script":false,"reference":""}])",
            { "no 'host' in spec — set the baseUrl variable after import" } },
        { "server variables in order of appearance",
            R"({"openapi":"3.0.0","info":{"title":"O1"},"servers":[{"url":"https://{region}.api.local/{version}","variables":{"region":{"default":"eu"},"version":{"default":"v2"}}},{"url":"https://other"}],"paths":{}})",
            "O1",
            R"([{"key":"baseUrl","value":"https://{{region}}.api.local/{{version}}","enabled":true,"secret":false,"script":false,"reference":""},)"
            R"({"key":"region","value":"eu","enabled":true,"secret":false,"script":false,"reference":""},{"key":"version","value":"v2","enabled":true,"secret":false,"script":false,"reference":""}])",
            {} },
        { "a server variable without a text default is empty",
            R"({"openapi":"3.1.0","info":{"title":"O2"},"servers":[{"url":"/{v}","variables":{"v":{"default":2}}}],"paths":{}})",
            "O2",
            R"([{"key":"baseUrl","value":"/{{v}}","enabled":true,"secret":false,"script":false,"reference":""},{"key":"v","value":"","enabled":true,"secret":false,"script":false,"reference":""}])",
            {} },
        { "no servers", R"({"openapi":"3.0.3","info":{"title":"O3"},"paths":{}})", "O3",
            R"([{"key":"baseUrl","value":"","enabled":true,"secret":false,"script":false,"reference":""}])",
            { "no 'servers' in spec — set the baseUrl variable after import" } },
        { "a title that is no text", R"({"openapi":"3.0.3","info":{"title":5},"servers":[{"url":"http://x"}],"paths":{}})",
            "Imported API", R"([{"key":"baseUrl","value":"http://x","enabled":true,"secret":false,"script":false,"reference":""}])", {} },
    };
    // The cases share one workspace, so each needs a title of its own. A repeated title would go
    // into a folder with "(2)" added and bring an extra warning, failing both the name and the
    // warning checks.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImportReport report = import_text(c.document);
        EXPECT_EQ(report.name, c.folder == std::string("Imported API") ? "Imported API" : c.folder);
        EXPECT_EQ(report.warnings, c.warnings);
        auto settings = store::read_folder_settings(m_root / c.folder);
        EXPECT_EQ(codec::to_json_compact(settings.variables), c.variables);
        // Ties the reported count to what is really on disk. baseUrl is counted too, so the case
        // with region and version must report 3.
        EXPECT_EQ(report.variables, settings.variables.size());
        // An empty paths object gives no requests and, as the warning lists above show, no
        // complaint either. A null paths value is treated differently and has its own test below.
        EXPECT_EQ(report.requests, 0u);
    }
}

// Seven operations are written in three groups: two without a tag, four under "Pets", one under
// "birds". Byte order puts the capital 'P' (0x50) before the small 'b' (0x62), which an
// alphabetical order ignoring case would turn round. The last operation has two tags and is filed
// under the first only.
TEST_F(OpenApiImport, UntaggedOperationsComeFirstThenTagsInByteOrder)
{
    // The names cover each fallback. An empty summary gives way to the operation id, hence
    // "probe". With neither given, the name is method and path, "GET /pets/{petId}". An operation
    // id that is present but empty leaves the name empty, and the file is called "untitled". A tag
    // of "" counts as no tag.
    const char* document = R"(
openapi: 3.0.0
info: {title: Zoo}
servers: [{url: "http://zoo.local"}]
paths:
  /pets:
    get: {summary: List pets, tags: [Pets]}
    post: {summary: List pets, tags: [Pets]}
  /pets/{petId}:
    parameters:
      - {name: petId, in: path, required: true, schema: {type: integer}, example: 7}
    get: {tags: [Pets]}
    delete: {operationId: "", tags: [Pets]}
  /health:
    get: {operationId: health}
    head: {summary: "", operationId: probe, tags: [""]}
  /birds:
    get: {summary: Birds, tags: [birds, Pets]}
)";
    std::vector<std::pair<uint64_t, uint64_t>> calls;
    std::vector<std::vector<std::string>> trees;
    auto parsed = importer::parse_document(document);
    ASSERT_TRUE(parsed);
    // Called directly so that each progress call can also record the folder as it stands at that
    // moment. Entry n of trees therefore shows the disk when n requests are reported done.
    auto report = import(m_root, *parsed,
        [&](uint64_t done, uint64_t total) {
            calls.push_back({ done, total });
            trees.push_back(test::tree_of(m_root / "Zoo"));
        },
        access());
    // Has to be ASSERT, since the lines below dereference the report. The streamed message is
    // evaluated only on failure, so error() is not called on a successful result.
    ASSERT_TRUE(report) << report.error().message();

    EXPECT_EQ(report->requests, 7u);
    // Counts the tag folders "Pets" and "birds"; the top folder "Zoo" is not included.
    EXPECT_EQ(report->folders, 2u);
    // The first call comes before any request is written and already carries the full total, so
    // seven requests make eight calls.
    EXPECT_EQ(calls, (std::vector<std::pair<uint64_t, uint64_t>> { { 0, 7 }, { 1, 7 }, { 2, 7 }, { 3, 7 }, { 4, 7 },
                         { 5, 7 }, { 6, 7 }, { 7, 7 } }));
    // The listing is sorted by bytes, and '-' comes before '.', which is why "list-pets-2" stands
    // ahead of "list-pets" although it was written later.
    EXPECT_EQ(test::tree_of(m_root / "Zoo"),
        (std::vector<std::string> { "Pets/", "Pets/get-pets-petid.request.yaml", "Pets/list-pets-2.request.yaml",
            "Pets/list-pets.request.yaml", "Pets/untitled.request.yaml", "birds/", "birds/birds.request.yaml",
            "health.request.yaml", "probe.request.yaml", "settings.yaml" }));
    // Untagged first (in path order: /health before /pets), then "Pets" before "birds".
    EXPECT_EQ(trees[2], (std::vector<std::string> { "health.request.yaml", "probe.request.yaml", "settings.yaml" }));
    // At two requests done there was no "Pets/" folder yet; at three it is there. The tag folder
    // thus appears together with its first request, not up front.
    EXPECT_EQ(trees[3].front(), "Pets/");

    // This operation declares no parameters itself. The petId variable comes from the path item,
    // its example 7 is stored as the text "7", and {petId} in the path becomes {{petId}} so that
    // the two meet when the URL is filled in.
    auto by_id = request("Zoo/Pets/get-pets-petid.request.yaml");
    EXPECT_EQ(by_id.name, "GET /pets/{petId}");
    EXPECT_EQ(by_id.method + " " + by_id.url, "GET {{baseUrl}}/pets/{{petId}}");
    EXPECT_EQ(codec::to_json_compact(by_id.variables), R"([{"key":"petId","value":"7","enabled":true,"secret":false,"script":false,"reference":""}])");
    // Both operations are called "List pets". The GET comes first and keeps the plain file name,
    // so the suffixed file must hold the POST.
    EXPECT_EQ(request("Zoo/Pets/list-pets-2.request.yaml").method, "POST");
    EXPECT_EQ(request("Zoo/Pets/untitled.request.yaml").name, "");
    EXPECT_EQ(request("Zoo/Pets/untitled.request.yaml").method, "DELETE");
    EXPECT_EQ(request("Zoo/probe.request.yaml").method, "HEAD");
    // Tag folders carry no settings of their own.
    EXPECT_FALSE(fs::exists(m_root / "Zoo/Pets/settings.yaml"));
}

// A path parameter becomes a request variable, a query parameter a query entry and a header
// parameter a header. Values come from the example, the default, the first enum entry or a
// placeholder for the type, each of which is met once or more here.
TEST_F(OpenApiImport, ParametersGoWhereTheySayAndOptionalOnesAreSwitchedOff)
{
    const char* document = R"({
  "openapi": "3.0.0", "info": {"title": "Params"}, "servers": [{"url": "http://p.local"}],
  "components": {"parameters": {"Limit": {"name": "limit", "in": "query", "required": true, "schema": {"type": "integer", "default": 20}}}},
  "paths": {"/items/{id}": {
    "parameters": [{"name": "id", "in": "path", "schema": {"type": "string"}}, {"name": "X-Trace", "in": "header", "schema": {"type": "string"}}],
    "get": {"summary": "Get item", "parameters": [
      {"$ref": "#/components/parameters/Limit"},
      {"name": "sort", "in": "query", "schema": {"enum": ["asc", "desc"]}},
      {"name": "flag", "in": "query", "required": "yes", "example": true},
      {"name": "X-Trace", "in": "header", "required": true, "example": "abc"},
      {"name": "session", "in": "cookie", "schema": {"type": "string"}},
      {"name": "", "in": "query"},
      {"name": "odd", "in": "matrix"},
      {"$ref": "#/components/parameters/Missing"}
    ]}
  }}
})";
    // Of the entries in the operation, the one with an empty name, the one with the unknown place
    // "matrix" and the one whose reference leads nowhere are dropped in silence. Only the cookie
    // parameter is worth a warning.
    ImportReport report = import_text(document);
    auto item = request("Params/get-item.request.yaml");
    EXPECT_EQ(item.url, "{{baseUrl}}/items/{{id}}");
    // Only a boolean true in "required" switches an entry on. The text "yes" does not count, so
    // flag stays off although it has a value. The limit entry is reached through its reference,
    // with both its required mark and its default 20 taken from there.
    EXPECT_EQ(pairs(item.query), "limit=20;sort=asc(off);flag=true(off);");
    // Given on the path item and on the operation: imported twice.
    EXPECT_EQ(pairs(item.headers), "X-Trace=string(off);X-Trace=abc;");
    // The path parameter has no "required" here and is enabled all the same: the URL cannot be
    // completed without it.
    EXPECT_EQ(codec::to_json_compact(item.variables), R"([{"key":"id","value":"string","enabled":true,"secret":false,"script":false,"reference":""}])");
    EXPECT_EQ(report.warnings, std::vector<std::string> { "cookie parameter 'session' on 'Get item' not imported" });
    // Neither the operation nor the document names any security, and the request then inherits
    // instead of being set to no authentication.
    EXPECT_TRUE(std::holds_alternative<model::InheritAuth>(item.auth));
}

// When a body offers several media types, a fixed preference decides and not the order in the
// document: JSON and XML each win over plain text listed before them, and a URL-encoded form wins
// over multipart. The last operation carries Swagger 2 body parameters, which must have no effect
// in an OpenAPI 3 document.
TEST_F(OpenApiImport, RequestBodiesByMediaTypeOrder)
{
    const char* document = R"(
openapi: 3.0.0
info: {title: Bodies}
servers: [{url: "http://b.local"}]
components:
  requestBodies:
    Shared:
      content: {application/json: {schema: {type: object, properties: {ok: {type: boolean}}}}}
  schemas:
    Form: {properties: {name: {type: string}, age: {type: integer}}}
paths:
  /json:
    post:
      summary: json
      requestBody:
        content:
          text/plain: {example: plain}
          application/json: {schema: {type: object, properties: {name: {type: string}, age: {type: integer}}}}
  /xml:
    post:
      summary: xml
      requestBody: {content: {text/plain: {example: plain}, application/xml: {example: "<a/>"}}}
  /form:
    post:
      summary: form
      requestBody:
        content:
          multipart/form-data: {schema: {properties: {file: {type: string}}}}
          application/x-www-form-urlencoded: {schema: {$ref: "#/components/schemas/Form"}}
  /multipart:
    post:
      summary: multipart
      requestBody: {content: {multipart/form-data: {schema: {properties: {file: {type: string, format: binary}, note: {type: string}}}}}}
  /shared:
    put: {summary: shared, requestBody: {$ref: "#/components/requestBodies/Shared"}}
  /empty:
    put: {summary: empty, requestBody: {content: {}}}
  /swagger-parts-ignored:
    put:
      summary: ignored
      parameters: [{name: b, in: body, schema: {type: string}}, {name: f, in: formData, type: string}]
)";
    ImportReport report = import_text(document);
    // front() on an empty list would be undefined, but the message is built only when the check
    // fails, and then there is at least one warning.
    EXPECT_TRUE(report.warnings.empty()) << report.warnings.front();
    // Comparing the compact JSON covers the kind of body together with its content. The name is
    // the operation's summary, which here is also the file name.
    auto body_json = [&](const std::string& name) {
        return codec::to_json_compact(request("Bodies/" + name + ".request.yaml").body);
    };
    // The body is generated from the schema: 0 for an integer, "string" for a string, indented by
    // two spaces. The properties come out sorted by key, so age stands before name although the
    // schema lists them the other way.
    EXPECT_EQ(body_json("json"),
        codec::to_json_compact(model::RequestBody(model::RawBody { "{\n  \"age\": 0,\n  \"name\": \"string\"\n}", "application/json" })));
    EXPECT_EQ(body_json("xml"), codec::to_json_compact(model::RequestBody(model::RawBody { "<a/>", "application/xml" })));
    // Form fields built from a schema take only the property names and leave the values empty,
    // unlike the JSON body above, where the same two types give 0 and "string".
    EXPECT_EQ(body_json("form"),
        codec::to_json_compact(model::RequestBody(model::FormUrlencodedBody { { { "age", "", true }, { "name", "", true } } })));
    // The binary property becomes an ordinary text part with no value, so no file path is made up
    // for it.
    EXPECT_EQ(body_json("multipart"),
        codec::to_json_compact(model::RequestBody(
            model::MultipartBody { { model::MultipartText { "file", "" }, model::MultipartText { "note", "" } } })));
    EXPECT_EQ(body_json("shared"),
        codec::to_json_compact(model::RequestBody(model::RawBody { "{\n  \"ok\": false\n}", "application/json" })));
    // A request body without any media type counts as no body, not as an empty raw one.
    EXPECT_EQ(body_json("empty"), codec::to_json_compact(model::RequestBody(model::NoBody {})));
    // The body and formData parameters are passed over without a warning, as the check for an
    // empty warning list above confirms.
    EXPECT_EQ(body_json("ignored"), codec::to_json_compact(model::RequestBody(model::NoBody {})));
}

// The mirror image of the previous test: in Swagger 2 the body is built from "body" and "formData"
// parameters, and a "requestBody" member is ignored. The first operation carries one offering
// plain text, and the result must still be the JSON made from Pet.
TEST_F(OpenApiImport, SwaggerBodiesComeFromBodyAndFormParameters)
{
    const char* document = R"({
  "swagger": "2.0", "info": {"title": "Swag"}, "host": "s.local",
  "definitions": {"Pet": {"type": "object", "properties": {"name": {"type": "string", "example": "Rex"}}}},
  "paths": {
    "/pet": {"post": {"summary": "body", "parameters": [
        {"in": "body", "name": "first", "schema": {"type": "string"}},
        {"in": "body", "schema": {"$ref": "#/definitions/Pet"}}],
      "requestBody": {"content": {"text/plain": {}}}}},
    "/raw": {"post": {"summary": "no schema", "parameters": [{"in": "body", "name": "b"}]}},
    "/form": {"post": {"summary": "form", "parameters": [
        {"in": "formData", "name": "name", "type": "string"}, {"in": "formData", "name": "age", "type": "integer", "default": 3}]}},
    "/upload": {"post": {"summary": "upload", "parameters": [
        {"in": "formData", "name": "file", "type": "file"}, {"in": "formData", "name": "note", "type": "string"}]}}
  }
})";
    ImportReport report = import_text(document);
    EXPECT_TRUE(report.warnings.empty());
    auto body_json = [&](const std::string& name) {
        return codec::to_json_compact(request("Swag/" + name + ".request.yaml").body);
    };
    // A later body parameter replaces an earlier one.
    EXPECT_EQ(body_json("body"),
        codec::to_json_compact(model::RequestBody(model::RawBody { "{\n  \"name\": \"Rex\"\n}", "application/json" })));
    // A body parameter without a schema still says that a body is expected, so the request gets a
    // raw JSON body with empty text and not the "no body" kind.
    EXPECT_EQ(body_json("no-schema"), codec::to_json_compact(model::RequestBody(model::RawBody { "", "application/json" })));
    // Form parameters are a list, so they keep the order of the document, name before age, and are
    // not sorted like schema properties. They also carry values: the placeholder for a string, and
    // the default 3 as text.
    EXPECT_EQ(body_json("form"),
        codec::to_json_compact(model::RequestBody(model::FormUrlencodedBody { { { "name", "string", true }, { "age", "3", true } } })));
    // One parameter of type "file" turns the whole form from URL-encoded into multipart. The file
    // part stays empty while the note keeps its placeholder.
    EXPECT_EQ(body_json("upload"),
        codec::to_json_compact(model::RequestBody(
            model::MultipartBody { { model::MultipartText { "file", "" }, model::MultipartText { "note", "string" } } })));
}

TEST_F(OpenApiImport, SecurityRequirementsBecomeAuthentication)
{
    // Scheme definitions in both dialects, looked up by the names used in the requirements below.
    // OpenAPI 3 nests OAuth settings under "flows", Swagger 2 keeps a single flow at the top
    // level, and both must end in the same form of authentication.
    SecuritySchemes schemes {
        { "header_key", Document::parse(R"({"type":"apiKey","name":"X-Key","in":"header"})") },
        { "query_key", Document::parse(R"({"type":"apiKey","name":"key","in":"query"})") },
        { "cookie_key", Document::parse(R"({"type":"apiKey","name":"sid","in":"cookie"})") },
        { "no_in_key", Document::parse(R"({"type":"apiKey","name":"k"})") },
        { "swagger_basic", Document::parse(R"({"type":"basic"})") },
        { "http_basic", Document::parse(R"({"type":"http","scheme":"Basic"})") },
        { "http_bearer", Document::parse(R"({"type":"http","scheme":"bearer","bearerFormat":"JWT"})") },
        { "http_none", Document::parse(R"({"type":"http"})") },
        { "http_digest", Document::parse(R"({"type":"http","scheme":"Digest"})") },
        { "oauth_both", Document::parse(R"({"type":"oauth2","flows":{
            "authorizationCode":{"authorizationUrl":"https://a/auth","tokenUrl":"https://a/token","scopes":{"write":"","read":""}},
            "clientCredentials":{"tokenUrl":"https://c/token","scopes":{}}}})") },
        { "oauth_code", Document::parse(R"({"type":"oauth2","flows":{"authorizationCode":{"authorizationUrl":"https://a/auth","tokenUrl":"https://a/token"}}})") },
        { "oauth_implicit", Document::parse(R"({"type":"oauth2","flows":{"password":{"tokenUrl":"https://p"},"implicit":{"authorizationUrl":"https://i","scopes":{"x":""}}}})") },
        { "oauth_empty", Document::parse(R"({"type":"oauth2","flows":{}})") },
        { "swagger_access_code", Document::parse(R"({"type":"oauth2","flow":"accessCode","authorizationUrl":"https://s/a","tokenUrl":"https://s/t","scopes":{"b":"","a":""}})") },
        { "swagger_application", Document::parse(R"({"type":"oauth2","flow":"application","tokenUrl":"https://s/t"})") },
        { "swagger_implicit", Document::parse(R"({"type":"oauth2","flow":"implicit","authorizationUrl":"https://s/a"})") },
        { "oidc", Document::parse(R"({"type":"openIdConnect","openIdConnectUrl":"https://o"})") },
    };
    // A null requirement is kept apart from an empty list: the first means that nothing was said,
    // the second that authentication is expressly turned off.
    struct Case {
        const char* requirements; // null: absent
        const char* auth;         // compact JSON
        std::vector<std::string> warnings;
    };
    const char* INHERIT = R"({"type":"inherit"})";
    // Only "[]" gives "none"; an absent, empty or unusable requirement falls back to "inherit". Of
    // several alternatives in the list the first is used, and of several schemes within one
    // alternative the first by key, so header_key wins over query_key although it is written
    // second. With two OAuth flows, client credentials win over the authorization code. Scopes are
    // joined with spaces in key order, so "b" and "a" give "a b".
    const Case cases[] = {
        { nullptr, INHERIT, {} },
        { "{}", INHERIT, {} },
        { "[]", R"({"type":"none"})", {} },
        { "[{}]", INHERIT, {} },
        { "[1]", INHERIT, {} },
        { R"([{"nobody":[]}])", INHERIT, { "unknown security scheme 'nobody'" } },
        { R"([{"query_key":[],"header_key":[]}])", R"({"type":"apiKey","key":"X-Key","value":"","location":"header"})", {} },
        { R"([{"query_key":[]},{"http_basic":[]}])", R"({"type":"apiKey","key":"key","value":"","location":"query"})", {} },
        { R"([{"cookie_key":[]}])", R"({"type":"apiKey","key":"sid","value":"","location":"header"})",
            { "apiKey location 'cookie' unsupported — placed in header" } },
        { R"([{"no_in_key":[]}])", R"({"type":"apiKey","key":"k","value":"","location":"header"})", {} },
        { R"([{"swagger_basic":[]}])", R"({"type":"basic","username":"","password":""})", {} },
        { R"([{"http_basic":[]}])", R"({"type":"basic","username":"","password":""})", {} },
        { R"([{"http_bearer":[]}])", R"({"type":"bearer","token":""})", {} },
        { R"([{"http_none":[]}])", R"({"type":"bearer","token":""})", {} },
        { R"([{"http_digest":[]}])", R"({"type":"bearer","token":""})", { "http auth scheme 'digest' unsupported — imported as Bearer" } },
        { R"([{"oauth_both":[]}])",
            R"({"type":"oauth2","grant":"clientCredentials","authUrl":"","tokenUrl":"https://c/token","clientId":"","clientSecret":"","scope":"","redirectPort":0,"usePkce":false,"accessToken":""})",
            {} },
        { R"([{"oauth_code":[]}])",
            R"({"type":"oauth2","grant":"authorizationCode","authUrl":"https://a/auth","tokenUrl":"https://a/token","clientId":"","clientSecret":"","scope":"","redirectPort":0,"usePkce":false,"accessToken":""})",
            {} },
        { R"([{"oauth_implicit":[]}])",
            R"({"type":"oauth2","grant":"clientCredentials","authUrl":"https://i","tokenUrl":"","clientId":"","clientSecret":"","scope":"x","redirectPort":0,"usePkce":false,"accessToken":""})",
            { "oauth2 flow 'implicit' unsupported — imported as client credentials" } },
        { R"([{"oauth_empty":[]}])",
            R"({"type":"oauth2","grant":"clientCredentials","authUrl":"","tokenUrl":"","clientId":"","clientSecret":"","scope":"","redirectPort":0,"usePkce":false,"accessToken":""})",
            {} },
        { R"([{"swagger_access_code":[]}])",
            R"({"type":"oauth2","grant":"authorizationCode","authUrl":"https://s/a","tokenUrl":"https://s/t","clientId":"","clientSecret":"","scope":"a b","redirectPort":0,"usePkce":false,"accessToken":""})",
            {} },
        { R"([{"swagger_application":[]}])",
            R"({"type":"oauth2","grant":"clientCredentials","authUrl":"","tokenUrl":"https://s/t","clientId":"","clientSecret":"","scope":"","redirectPort":0,"usePkce":false,"accessToken":""})",
            {} },
        { R"([{"swagger_implicit":[]}])",
            R"({"type":"oauth2","grant":"clientCredentials","authUrl":"https://s/a","tokenUrl":"","clientId":"","clientSecret":"","scope":"","redirectPort":0,"usePkce":false,"accessToken":""})",
            { "oauth2 flow 'implicit' unsupported — imported as client credentials" } },
        { R"([{"oidc":[]}])", INHERIT, { "security scheme 'oidc' of type 'openIdConnect' unsupported" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requirements ? c.requirements : "absent");
        // Each case starts with a fresh report, so a warning from one cannot hide or repeat one
        // from another. The warnings object is still alive when the report is compared below, so
        // it has to write its entries through at once.
        ImportReport report;
        Warnings warnings(report);
        Document requirements = c.requirements ? Document::parse(c.requirements) : Document();
        // The absent case must arrive as a null pointer. Passing the empty document instead would
        // test a requirement that is present but null.
        model::Auth auth = resolve_security(c.requirements ? &requirements : nullptr, schemes, warnings);
        EXPECT_EQ(codec::to_json_compact(auth), c.auth);
        EXPECT_EQ(report.warnings, c.warnings);
    }
}

// The API-wide requirement is stored once, in the top folder's settings, and requests reach it by
// inheriting. An operation with "[]" cuts that link and one naming a scheme replaces it, while
// "[{}]" leaves the request inheriting, here the bearer token.
TEST_F(OpenApiImport, OperationSecurityOverridesTheApiWideOne)
{
    const char* document = R"(
openapi: 3.0.0
info: {title: Sec}
servers: [{url: "http://s.local"}]
security: [{token: []}]
components: {securitySchemes: {token: {type: http, scheme: bearer}, key: {type: apiKey, name: k, in: query}}}
paths:
  /open: {get: {summary: open, security: []}}
  /inherit: {get: {summary: inherit}}
  /optional: {get: {summary: optional, security: [{}]}}
  /key: {get: {summary: key, security: [{key: []}]}}
)";
    ImportReport report = import_text(document);
    EXPECT_EQ(codec::to_json_compact(store::read_folder_settings(m_root / "Sec").auth), R"({"type":"bearer","token":""})");
    EXPECT_EQ(codec::to_json_compact(request("Sec/open.request.yaml").auth), R"({"type":"none"})");
    EXPECT_EQ(codec::to_json_compact(request("Sec/inherit.request.yaml").auth), R"({"type":"inherit"})");
    EXPECT_EQ(codec::to_json_compact(request("Sec/optional.request.yaml").auth), R"({"type":"inherit"})");
    EXPECT_EQ(codec::to_json_compact(request("Sec/key.request.yaml").auth),
        R"({"type":"apiKey","key":"k","value":"","location":"query"})");
}

TEST_F(OpenApiImport, AWarningMetInEveryOperationIsListedOnce)
{
    // Twenty paths whose schemas all offer a choice of two. The first option is a plain string, so
    // the second, a reference into another file, does not have to be resolved and adds no warning
    // of its own.
    std::string document = R"({"openapi":"3.0.0","info":{"title":"Many"},"paths":{)";
    for (int i = 0; i < 20; ++i)
        document += std::string(i ? "," : "") + "\"/p" + std::to_string(i)
            + R"(":{"post":{"requestBody":{"content":{"application/json":{"schema":{"oneOf":[{"type":"string"},{"$ref":"x.yaml#/A"}]}}}}}})";
    document += "}}";
    ImportReport report = import_text(document);
    EXPECT_EQ(report.requests, 20u);
    // The missing servers are noticed before any operation is read, so that warning comes first.
    // The schema warning would otherwise follow twenty times.
    EXPECT_EQ(report.warnings,
        (std::vector<std::string> { "no 'servers' in spec — set the baseUrl variable after import",
            "oneOf/anyOf schema — imported using the first option" }));
}

TEST_F(OpenApiImport, BodiesOverAWideDeepReferenceGraphAreLeftEmptyWithOneWarning)
{
    // Ten references on each of six levels, with a cycle back to the top: a
    // million values if expanded in full, in every one of the operations.
    Document document = test::reference_graph(10, 6, true);
    document["openapi"] = "3.0.0";
    document["info"]["title"] = "Graph";
    document["servers"] = Document::parse(R"([{"url":"http://g"}])");
    // Each operation uses its top schema twice, for a query parameter and for the body, so the
    // limit on generated values is met in both places: twenty times over the ten operations.
    for (int i = 0; i < 10; ++i) {
        std::string root = "#/components/schemas/S0_" + std::to_string(i);
        // The depth of the braces matters. The JSON library turns a list made only of pairs that
        // start with a string into an object, so the extra pair of braces around the parameter is
        // what makes "parameters" an array with one object in it.
        document["paths"]["/g" + std::to_string(i)]["post"] = {
            { "summary", "g" + std::to_string(i) },
            { "parameters", { { { "name", "q" }, { "in", "query" }, { "schema", { { "$ref", root } } } } } },
            { "requestBody", { { "content", { { "application/json", { { "schema", { { "$ref", root } } } } } } } } },
        };
    }
    // Goes through a file and the general import, so reading, parsing and detecting the format
    // also have to cope with this document.
    fs::path file = write("graph.json", importer::to_compact_json(document));
    auto outcome = importer::import_file({ m_root, m_root, file.string() }, {}, access());
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->report.requests, 10u);
    EXPECT_EQ(outcome->report.warnings,
        std::vector<std::string> { "example too large to generate (over 50000 values or 100 levels deep) — left empty" });
    // An example given up for its size costs only the value. The body keeps its JSON type with
    // empty text, and the query entry keeps its name; it is off because the parameter is not
    // marked as required.
    for (int i = 0; i < 10; ++i) {
        auto written = request("Graph/g" + std::to_string(i) + ".request.yaml");
        EXPECT_EQ(codec::to_json_compact(written.body),
            codec::to_json_compact(model::RequestBody(model::RawBody { "", "application/json" })));
        EXPECT_EQ(pairs(written.query), "q=(off);");
    }
}

TEST_F(OpenApiImport, ADocumentWithoutPathsReportsOnceWithNothingToDo)
{
    fs::path file = write("null-paths.yaml", "openapi: 3.0.0\ninfo: {title: Empty}\nservers: [{url: http://e}]\npaths: null\n");
    std::vector<std::pair<uint64_t, uint64_t>> calls;
    // The workspace root is passed twice, once as the root and once as the folder to import into.
    auto outcome = importer::import_file({ m_root, m_root, file.string() },
        [&](uint64_t done, uint64_t total) { calls.push_back({ done, total }); }, access());
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->kind, importer::ImportKind::OpenApi);
    // The 1 is the baseUrl variable taken from the server: the settings of the API are imported
    // even when there are no operations.
    EXPECT_EQ(outcome->report,
        (ImportReport { "Empty", 0, 0, 1, 0, { "spec has no 'paths' — nothing to import" } }));
    // Progress is reported once with a total of 0, so whoever turns the two numbers into a
    // percentage must allow for that.
    EXPECT_EQ(calls, (std::vector<std::pair<uint64_t, uint64_t>> { { 0, 0 } }));
    EXPECT_EQ(test::tree_of(m_root / "Empty"), std::vector<std::string> { "settings.yaml" });
}

TEST_F(OpenApiImport, ASecondImportOfTheSameApiGoesIntoAFolderOfItsOwn)
{
    const char* document = R"({"openapi":"3.0.0","info":{"title":"Twice"},"servers":[{"url":"http://t"}],"paths":{"/a":{"get":{"summary":"A","tags":["T"]}}}})";
    // The first report is not needed. This import only has to leave a folder called "Twice" in the
    // way of the next.
    import_text(document);
    ImportReport second = import_text(document);
    EXPECT_EQ(second.warnings, std::vector<std::string> { "folder 'Twice' already exists — imported into 'Twice (2)'" });
    // The first folder has to survive beside the second; the repeated import neither merges into
    // it nor replaces it.
    EXPECT_TRUE(fs::exists(m_root / "Twice/T/a.request.yaml"));
    EXPECT_TRUE(fs::exists(m_root / "Twice (2)/T/a.request.yaml"));
}

TEST_F(OpenApiImport, TagsCleanedToOneFolderStillGiveEveryRequestAFile)
{
    const char* document = R"({"openapi":"3.0.0","info":{"title":"Clash"},"servers":[{"url":"http://c"}],"paths":{
        "/a":{"get":{"summary":"Same","tags":["a/b"]}},
        "/b":{"get":{"summary":"Same","tags":["a:b"]}},
        "/c":{"get":{"summary":"Same","tags":["a?b"]}}}})";
    ImportReport report = import_text(document);
    // Tags are counted as the document gives them, so the report says 3 although all of them are
    // cleaned to the one folder "a_b" on disk.
    EXPECT_EQ(report.folders, 3u);
    // File names have to be unique within the folder on disk, not merely within a tag. Without
    // that, the three requests called "Same" would overwrite one another and only the last would
    // remain.
    EXPECT_EQ(test::tree_of(m_root / "Clash/a_b"),
        (std::vector<std::string> { "same-2.request.yaml", "same-3.request.yaml", "same.request.yaml" }));
}

TEST_F(OpenApiImport, ATargetFolderWhoseNameIsNotUtf8StillReceivesTheRequests)
{
    // The byte 0xE9 opens a multi-byte sequence in UTF-8 and nothing follows it, so the name is
    // invalid as UTF-8 yet allowed as a file name on Linux. Turning the path into text and back on
    // the way could lose it or point to another folder.
    fs::path target = m_root / "caf\xe9";
    fs::create_directories(target);
    auto parsed = importer::parse_document(
        R"({"openapi":"3.0.0","info":{"title":"Bytes"},"servers":[{"url":"http://b"}],"paths":{"/a":{"get":{"summary":"A","tags":["T"]}},"/b":{"get":{"summary":"B"}}}})");
    ASSERT_TRUE(parsed);
    auto report = import(target, *parsed, {}, access());
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(test::tree_of(target),
        (std::vector<std::string> { "Bytes/", "Bytes/T/", "Bytes/T/a.request.yaml", "Bytes/b.request.yaml", "Bytes/settings.yaml" }));
    // Seen from the root there is the target folder itself plus everything in it, hence one entry
    // more. A request written under an altered spelling of the name would add to the count.
    EXPECT_EQ(test::tree_of(m_root).size(), test::tree_of(target).size() + 1) << "nothing written beside the target";
}

TEST_F(OpenApiImport, ATagFolderThatCannotBeCreatedEndsTheImport)
{
    // The top folder's own settings file stands where the tag folder would go.
    const char* document = R"({"openapi":"3.0.0","info":{"title":"Blocked"},"servers":[{"url":"http://b"}],"paths":{
        "/a":{"get":{"summary":"A","tags":["settings.yaml"]}},"/b":{"get":{"summary":"B"}}}})";
    auto parsed = importer::parse_document(document);
    ASSERT_TRUE(parsed);
    auto report = import(m_root, *parsed, {}, access());
    // An error is the expected result here, and ASSERT stops the test if the import succeeds,
    // because error() below may only be asked of a failed one.
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message(),
        "not a Postman collection: could not create folder '" + (m_root / "Blocked/settings.yaml").string() + "'");
    // The top folder, with the settings and the untagged request already in it, goes again.
    EXPECT_EQ(test::tree_of(m_root), std::vector<std::string> {});
}

}
}
