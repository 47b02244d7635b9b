/*
 * Converts the "auth" value of a request or folder into the authentication model. auth_of settles
 * the type first, then reads the members that type needs; OAuth 2.0 goes through a function of its
 * own because its flow, PKCE and callback settings depend on one another. Options the model cannot
 * carry are written to the report while the rest of the authentication is kept, but an unsupported
 * type or flow gives up the whole and yields NoAuth.
 */
#include "importers/opencollection_auth.h"

#include "importers/import_helpers.h"

#include <string>

namespace quoll::opencollection {

using importer::Document;

// A member of the auth object as text: empty when absent (or when the auth
// was given as a bare type text, which has no members).
static std::string text_of(const Document* object, std::string_view key)
{
    const Document* value = importer::member(object, key);
    return value ? value_to_string(*value) : std::string();
}

// Accepts both spellings, the bare text "inherit" and an object with a "type". An object without
// one counts as "none", so it switches authentication off instead of inheriting.
static std::string type_of(const Document& auth)
{
    if (auth.is_string())
        return auth.get<std::string>();
    const std::string* type = importer::text_member(&auth, "type");
    return type ? *type : std::string("none");
}

// Where the authorization server sends the browser back to. The loopback
// listener serves only http://localhost:<port>/callback, so any other
// address is named for the user to register the one that works.
static uint16_t redirect_port_of(const std::string& callback, importer::ImportReport& report)
{
    // No callback URL is an ordinary case and takes the default port without a warning.
    if (callback.empty())
        return DEFAULT_REDIRECT_PORT;
    auto loopback = importer::loopback_port(callback);
    if (!loopback) {
        // The port is written out in this message, so it has to be changed together with
        // DEFAULT_REDIRECT_PORT.
        warn_once(report, "oauth2 callback URL '" + callback
                + "' is not a loopback URL — using http://localhost:8089/callback (register it with your provider)");
        return DEFAULT_REDIRECT_PORT;
    }
    // The port is still honoured when only the path differs: a loopback URL with port 9000 and
    // path "/cb" returns 9000, and the warning names the "/callback" address on that port.
    if (loopback->path != "/callback")
        warn_once(report, "oauth2 callback URL '" + callback + "': Quoll listens on /callback — register http://localhost:"
                + std::to_string(loopback->port) + "/callback with your provider");
    return loopback->port;
}

static model::Auth oauth2_of(const Document* auth, importer::ImportReport& report)
{
    const std::string* flow_text = importer::text_member(auth, "flow");
    std::string flow = flow_text ? *flow_text : std::string();
    model::OAuth2Auth oauth;
    if (flow == "client_credentials") {
        oauth.grant = model::OAuth2Grant::ClientCredentials;
    } else if (flow == "authorization_code") {
        oauth.grant = model::OAuth2Grant::AuthorizationCode;
    } else {
        // A missing flow arrives here as an empty text, so a bare "oauth2" without members also
        // ends as NoAuth. Returning now also spares the report warnings about options of a flow
        // that is not imported.
        warn_once(report, "oauth2 flow '" + flow + "' is not supported — set to No Auth");
        return model::NoAuth {};
    }

    const Document* credentials = importer::member(auth, "credentials");
    if (text_of(credentials, "placement") == "basic_auth_header")
        warn_once(report,
            "oauth2: client credentials are sent in the token request body (Basic header authentication not supported)");
    // Only a placement object with a "query" key is reported; any other form needs no warning, as
    // the token goes into the header anyway.
    const Document* token_placement = importer::member(importer::member(auth, "tokenConfig"), "placement");
    if (token_placement && token_placement->is_object() && token_placement->contains("query"))
        warn_once(report, "oauth2: the token is always sent as an Authorization header, not a query param");

    const Document* pkce = importer::member(auth, "pkce");
    // PKCE needs the authorization code grant and a "pkce" member that is not explicitly disabled.
    // An empty "pkce" object therefore turns it on, while leaving the member out keeps it off.
    oauth.use_pkce = oauth.grant == model::OAuth2Grant::AuthorizationCode && pkce
        && importer::bool_member(pkce, "disabled") != std::optional<bool>(true);
    // Tested after use_pkce is known, so a "plain" method on a disabled or irrelevant PKCE block
    // raises no warning.
    if (oauth.use_pkce && text_of(pkce, "method") == "plain")
        warn_once(report, "oauth2: only the S256 PKCE challenge method is supported");

    oauth.redirect_port = redirect_port_of(text_of(auth, "callbackUrl"), report);
    oauth.auth_url = text_of(auth, "authorizationUrl");
    oauth.token_url = text_of(auth, "accessTokenUrl");
    oauth.client_id = text_of(credentials, "clientId");
    oauth.client_secret = text_of(credentials, "clientSecret");
    oauth.scope = text_of(auth, "scope");
    return oauth;
}

model::Auth auth_of(const Document* auth, std::string_view label, importer::ImportReport& report)
{
    // Has to come before type_of, which would read a null value as "none" and so stop the request
    // from inheriting.
    if (!auth || auth->is_null())
        return model::InheritAuth {};
    std::string type = type_of(*auth);
    // A bare type text has no members; member lookups on it find nothing.
    const Document* fields = auth->is_object() ? auth : nullptr;

    // Type names are compared exactly, including case; a spelling such as "Bearer" falls through
    // to the unsupported warning at the end.
    if (type == "none")
        return model::NoAuth {};
    if (type == "inherit")
        return model::InheritAuth {};
    if (type == "bearer")
        return model::BearerAuth { .token = text_of(fields, "token") };
    if (type == "basic")
        return model::BasicAuth { .username = text_of(fields, "username"), .password = text_of(fields, "password") };
    if (type == "digest")
        return model::DigestAuth { .username = text_of(fields, "username"), .password = text_of(fields, "password") };
    // Any placement other than "query", a missing one included, puts the key in a header.
    if (type == "apikey")
        return model::ApiKeyAuth { .key = text_of(fields, "key"),
            .value = text_of(fields, "value"),
            .location = text_of(fields, "placement") == "query" ? model::ApiKeyLocation::Query
                                                                 : model::ApiKeyLocation::Header };
    if (type == "awsv4") {
        std::string profile = text_of(fields, "profileName");
        // The text carries the owner's label, so the report shows which requests relied on a
        // profile. The keys below are imported regardless and may be empty when the profile was
        // their only source.
        if (!profile.empty())
            report.warnings.push_back("request '" + std::string(label) + "': AWS profile '" + profile
                + "' is not used — Quoll signs with the keys stored on the request");
        return model::SigV4Auth { .access_key = text_of(fields, "accessKeyId"),
            .secret_key = text_of(fields, "secretAccessKey"),
            .session_token = text_of(fields, "sessionToken"),
            .region = text_of(fields, "region"),
            .service = text_of(fields, "service") };
    }
    if (type == "oauth2")
        return oauth2_of(fields, report);
    // Unlike an absent value this does not inherit, so the request is not sent with its folder's
    // credentials in place of its own scheme.
    warn_once(report, "auth type '" + type + "' is not supported — set to No Auth");
    return model::NoAuth {};
}

}
