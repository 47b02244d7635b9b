#include "agent/policy/secret_scan.h"

#include "url/url.h"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

namespace quoll::agent_policy {

UrlSections url_sections(std::string_view url)
{
    size_t separator = url.find("://");
    size_t authority_start = separator == std::string_view::npos ? 0 : separator + 3;
    size_t authority_end = url.find_first_of("/?#", authority_start);
    if (authority_end == std::string_view::npos)
        authority_end = url.size();
    UrlSections sections;
    sections.host = url.substr(0, authority_end);
    std::string_view rest = url.substr(authority_end);
    rest = rest.substr(0, rest.find('#'));
    size_t question = rest.find('?');
    if (question == std::string_view::npos) {
        sections.path = rest;
        return sections;
    }
    sections.path = rest.substr(0, question);
    sections.query = rest.substr(question);
    return sections;
}

// A value no URL holds by chance, put in place of a secret to see where the
// URL parser puts it.
static constexpr std::string_view PROBE = "q7secretprobe4z";

// Whether the variable's value ends up in the URL's credentials or host once
// the URL is parsed. The raw sections and the parser can disagree: in
// "https:/{{v}}.example/" the raw text puts the reference after the
// authority, while the parser (which the engine sends by) reads it as the host.
static bool lands_in_authority(const model::HttpRequestSpec& request, const std::string& name)
{
    vars::VarMap probed = request.vars;
    probed.insert_or_assign(name, std::string(PROBE));
    auto parsed = url::Url::parse(vars::substitute(request.url, probed));
    if (!parsed)
        return false;
    return parsed->hostname().find(PROBE) != std::string::npos || parsed->username().find(PROBE) != std::string::npos
        || parsed->password().find(PROBE) != std::string::npos;
}

namespace {

// Collects uses in order; repeats of a (reference, placement) pair are
// dropped at the end.
class Scan {
public:
    explicit Scan(const std::map<std::string, std::string>& secret_refs)
        : m_secret_refs(secret_refs)
    {
    }

    // Every reference in `text` to a secret variable. With `url_of`, the
    // text is a section of that request's URL, and a reference that the URL
    // parser would read into the host counts as a host use whatever section
    // the raw text put it in.
    void text(std::string_view text, Placement placement, const model::HttpRequestSpec* url_of = nullptr)
    {
        if (text.find("{{") == std::string_view::npos)
            return;
        for (auto& name : vars::token_names(text)) {
            auto found = m_secret_refs.find(name);
            if (found == m_secret_refs.end())
                continue;
            Placement where = url_of && lands_in_authority(*url_of, name) ? Placement::Host : placement;
            m_uses.push_back({ found->second, "{{" + name + "}}", where });
        }
    }

    // A field's text, then the stored value its companion reference names.
    void field(std::string_view value, std::string_view reference, std::string_view label, Placement placement)
    {
        text(value, placement);
        if (!reference.empty())
            m_uses.push_back({ std::string(reference), std::string(label), placement });
    }

    std::vector<SecretUse> take()
    {
        std::vector<SecretUse> distinct;
        distinct.reserve(m_uses.size());
        for (auto& use : m_uses) {
            bool seen = std::ranges::any_of(distinct, [&](const SecretUse& earlier) {
                return earlier.reference == use.reference && earlier.placement == use.placement;
            });
            if (!seen)
                distinct.push_back(std::move(use));
        }
        return distinct;
    }

private:
    const std::map<std::string, std::string>& m_secret_refs;
    std::vector<SecretUse> m_uses;
};

}

static void scan_rows(Scan& scan, const model::KeyValues& rows, Placement placement)
{
    for (const auto& row : rows) {
        if (!row.enabled)
            continue;
        scan.text(row.key, placement);
        scan.text(row.value, placement);
    }
}

static void scan_body(Scan& scan, const model::RequestBody& body)
{
    std::visit(
        [&](const auto& b) {
            using B = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<B, model::RawBody>) {
                scan.text(b.content, Placement::Body);
                // Sent as the Content-Type header.
                scan.text(b.content_type, Placement::Header);
            } else if constexpr (std::is_same_v<B, model::FormUrlencodedBody>) {
                // Disabled fields too: the engine fills them like the rest.
                for (const auto& row : b.fields) {
                    scan.text(row.key, Placement::Body);
                    scan.text(row.value, Placement::Body);
                }
            } else if constexpr (std::is_same_v<B, model::MultipartBody>) {
                for (const auto& part : b.fields) {
                    if (const auto* text = std::get_if<model::MultipartText>(&part)) {
                        scan.text(text->key, Placement::Body);
                        scan.text(text->value, Placement::Body);
                    } else if (const auto* file = std::get_if<model::MultipartFile>(&part)) {
                        scan.text(file->key, Placement::Body);
                        scan.text(file->path, Placement::Body);
                        // The part's Content-Type line: a header of the part.
                        scan.text(file->content_type, Placement::Header);
                    }
                }
            } else if constexpr (std::is_same_v<B, model::FileBody>) {
                scan.text(b.path, Placement::Body);
                scan.text(b.content_type, Placement::Header);
            } else if constexpr (std::is_same_v<B, model::GraphQlBody>) {
                scan.text(b.query, Placement::Body);
                scan.text(b.variables, Placement::Body);
            } else {
                static_assert(std::is_same_v<B, model::NoBody>);
            }
        },
        body);
}

static Placement auth_placement(const model::Auth& auth)
{
    const auto* api_key = std::get_if<model::ApiKeyAuth>(&auth);
    return api_key && api_key->location == model::ApiKeyLocation::Query ? Placement::Query : Placement::Auth;
}

// The credential fields first, in a fixed order with their labels; then
// every other text of the scheme, since the engine fills those too and a
// secret placed there would otherwise travel unchecked.
static void scan_auth(Scan& scan, const model::Auth& auth)
{
    Placement placement = auth_placement(auth);
    std::visit(
        [&](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, model::BearerAuth>) {
                scan.field(a.token, a.token_ref, "Bearer token", placement);
            } else if constexpr (std::is_same_v<A, model::BasicAuth>) {
                scan.field(a.username, {}, "Basic username", placement);
                scan.field(a.password, a.password_ref, "Basic password", placement);
            } else if constexpr (std::is_same_v<A, model::DigestAuth>) {
                scan.field(a.username, {}, "Digest username", placement);
                scan.field(a.password, a.password_ref, "Digest password", placement);
            } else if constexpr (std::is_same_v<A, model::SigV4Auth>) {
                scan.field(a.access_key, {}, "SigV4 access key", placement);
                scan.field(a.secret_key, a.secret_key_ref, "SigV4 secret key", placement);
                scan.field(a.session_token, {}, "SigV4 session token", placement);
                // Both go into the signed scope and the Authorization header.
                scan.text(a.region, placement);
                scan.text(a.service, placement);
            } else if constexpr (std::is_same_v<A, model::ApiKeyAuth>) {
                scan.field(a.key, {}, "API key name", placement);
                scan.field(a.value, a.value_ref, "API key", placement);
            } else if constexpr (std::is_same_v<A, model::OAuth2Auth>) {
                scan.field(a.access_token, a.token_ref, "OAuth access token", placement);
                scan.text(a.auth_url, placement);
                scan.text(a.token_url, placement);
                scan.text(a.client_id, placement);
                scan.text(a.client_secret, placement);
                scan.text(a.scope, placement);
            } else {
                static_assert(std::is_same_v<A, model::NoAuth> || std::is_same_v<A, model::InheritAuth>);
            }
        },
        auth);
}

// The settings the engine will use: the request's own, or when those are
// empty the ones registered for its host.
static model::TlsConfig tls_in_use(const model::HttpRequestSpec& request, const vars::SendServices& services)
{
    if (!vars::is_empty_tls(request.tls) || !services.host_tls)
        return request.tls;
    auto registered = services.host_tls(vars::substitute(request.url, request.vars));
    return registered ? std::move(*registered) : request.tls;
}

static void scan_tls(Scan& scan, const model::TlsConfig& tls)
{
    scan.field(tls.ca_cert_path, {}, "CA certificate path", Placement::Tls);
    scan.field(tls.client_cert_path, {}, "client certificate path", Placement::Tls);
    scan.field(tls.client_key_path, {}, "client key path", Placement::Tls);
    scan.field(tls.client_key_pem, tls.client_key_pem_ref, "mTLS client key", Placement::Tls);
    scan.field(tls.client_cert_password, tls.client_cert_password_ref, "mTLS key passphrase", Placement::Tls);
}

std::vector<SecretUse> secret_uses(const model::HttpRequestSpec& request,
    const std::map<std::string, std::string>& secret_refs, const vars::SendServices& services)
{
    Scan scan(secret_refs);
    UrlSections sections = url_sections(request.url);
    scan.text(sections.host, Placement::Host);
    scan.text(sections.path, Placement::Path, &request);
    scan.text(sections.query, Placement::Query, &request);
    scan_rows(scan, request.query, Placement::Query);
    scan_rows(scan, request.headers, Placement::Header);
    scan_body(scan, request.body);
    scan_auth(scan, request.auth);
    scan_tls(scan, tls_in_use(request, services));
    return scan.take();
}

}
