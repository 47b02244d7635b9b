/*
 * Turns a document's security definitions and a requirement list into the authentication model of
 * a request or folder. The definitions are first gathered into a map by name; resolve_security
 * then looks up the required name there and hands the scheme to a converter chosen by its "type".
 * Converters still return a usable kind of authentication when they can only approximate a scheme,
 * and record the difference in the shared Warnings.
 */
#include "importers/openapi_security_internal.h"
#include "util/ascii.h"

namespace quoll::openapi {

using importer::member;
using importer::text_member;
using importer::text_or_empty;

// Both formats end up in the same map, so resolve_security needs no mode. The schemes are copied,
// which lets the map be used without pointing into the document.
SecuritySchemes security_schemes(const Document& document, Mode mode)
{
    const Document* schemes = mode == Mode::Swagger2 ? member(document, "securityDefinitions")
                                                     : member(member(document, "components"), "securitySchemes");
    SecuritySchemes out;
    if (!schemes || !schemes->is_object())
        return out;
    for (auto it = schemes->begin(); it != schemes->end(); ++it)
        out.emplace(it.key(), *it);
    return out;
}

static model::Auth api_key_of(const Document& scheme, Warnings& warnings)
{
    model::ApiKeyAuth auth;
    auth.key = text_or_empty(text_member(&scheme, "name"));
    const std::string* in = text_member(&scheme, "in");
    // Only "query" changes the location. A missing "in" keeps the model's default without a
    // warning, while a value such as "cookie" keeps it and is reported.
    if (in && *in == "query")
        auth.location = model::ApiKeyLocation::Query;
    else if (in && *in != "header")
        warnings.add("apiKey location '" + *in + "' unsupported — placed in header");
    return auth;
}

static model::Auth http_of(const Document& scheme, Warnings& warnings)
{
    // Lowered before comparing, so "Basic" and "BASIC" match as well. A missing scheme becomes
    // Bearer silently; "digest" becomes Bearer with a warning.
    std::string kind = ascii::lowered(text_or_empty(text_member(&scheme, "scheme")));
    if (kind == "basic")
        return model::BasicAuth {};
    if (!kind.empty() && kind != "bearer")
        warnings.add("http auth scheme '" + kind + "' unsupported — imported as Bearer");
    return model::BearerAuth {};
}

static std::string unsupported_flow(std::string_view flow)
{
    return "oauth2 flow '" + std::string(flow) + "' unsupported — imported as client credentials";
}

// OpenAPI 3 names its flows in "flows"; Swagger 2 keeps one flow's settings
// in the scheme itself and names it in "flow".
static model::Auth oauth2_of(const Document& scheme, Warnings& warnings)
{
    model::OAuth2Auth auth;
    auth.grant = model::OAuth2Grant::ClientCredentials;
    const Document* settings = &scheme;
    const Document* flows = member(scheme, "flows");
    if (flows && flows->is_object()) {
        // In OpenAPI 3 the URLs and scopes sit inside a flow, so the scheme itself must no longer
        // serve as the settings. With an empty "flows" object this stays null.
        settings = nullptr;
        // Client credentials wins when both supported flows are offered. If neither is, the first
        // flow lends its URLs and scopes to a client credentials grant, with a warning.
        if (const Document* flow = member(*flows, "clientCredentials")) {
            settings = flow;
        } else if (const Document* flow = member(*flows, "authorizationCode")) {
            settings = flow;
            auth.grant = model::OAuth2Grant::AuthorizationCode;
        } else if (!flows->empty()) {
            settings = &flows->front();
            warnings.add(unsupported_flow(flows->begin().key()));
        }
    } else if (const std::string* flow = text_member(&scheme, "flow")) {
        // Swagger 2 calls the authorization code flow "accessCode" and client credentials
        // "application"; the latter needs no step because that grant is already set.
        if (*flow == "accessCode")
            auth.grant = model::OAuth2Grant::AuthorizationCode;
        else if (*flow != "application")
            warnings.add(unsupported_flow(*flow));
    }
    auth.auth_url = text_or_empty(text_member(settings, "authorizationUrl"));
    auth.token_url = text_or_empty(text_member(settings, "tokenUrl"));
    if (const Document* scopes = member(settings, "scopes"); scopes && scopes->is_object()) {
        // Scope names are the keys and their descriptions are dropped: {"read": "...", "write":
        // "..."} gives "read write".
        for (auto it = scopes->begin(); it != scopes->end(); ++it) {
            if (!auth.scope.empty())
                auth.scope += ' ';
            auth.scope += it.key();
        }
    }
    return auth;
}

model::Auth resolve_security(const Document* requirements, const SecuritySchemes& schemes, Warnings& warnings)
{
    if (!requirements || !requirements->is_array())
        return model::InheritAuth {};
    if (requirements->empty())
        return model::NoAuth {};
    // "[{}]" makes security optional: no requirement is named, so the
    // folder's authentication stays in force.
    const Document& first = requirements->front();
    if (!first.is_object() || first.empty())
        return model::InheritAuth {};
    // For {"oauth": ["read"]} the name is "oauth". The list beside it is not used; scopes come
    // from the scheme's own definition.
    const std::string& name = first.begin().key();
    auto found = schemes.find(name);
    if (found == schemes.end()) {
        warnings.add("unknown security scheme '" + name + "'");
        return model::InheritAuth {};
    }
    const Document& scheme = found->second;
    std::string type = text_or_empty(text_member(&scheme, "type"));
    if (type == "apiKey")
        return api_key_of(scheme, warnings);
    // This is the Swagger 2 spelling; OpenAPI 3 writes the same thing as type "http" with scheme
    // "basic", handled by http_of.
    if (type == "basic")
        return model::BasicAuth {};
    if (type == "http")
        return http_of(scheme, warnings);
    if (type == "oauth2")
        return oauth2_of(scheme, warnings);
    warnings.add("security scheme '" + name + "' of type '" + type + "' unsupported");
    return model::InheritAuth {};
}

}
