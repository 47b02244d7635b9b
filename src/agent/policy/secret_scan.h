#pragma once

// Which secrets a resolved request would send, and where. Every text that the
// engine fills from variables before sending is scanned for references to
// secret variables, and each authentication or TLS field whose value lives
// in the secret store counts as a use of that stored value.

#include "agent/policy/secret_use.h"
#include "model/request.h"
#include "vars/substitute.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::agent_policy {

// Slices of a raw URL text (placeholders and all). The host section runs from
// the start to the end of the authority (scheme, "://", credentials, host,
// port); the authority starts after the first "://" (at the start without
// one) and ends at the first "/", "?" or "#" after it. The fragment belongs
// to no section; the query section starts at the first "?" (included).
struct UrlSections {
    std::string_view host;
    std::string_view path;
    std::string_view query;
};

[[nodiscard]] UrlSections url_sections(std::string_view url);

// The uses in discovery order, each (reference, placement) pair once with
// the label it was first found under. `secret_refs` maps secret variable
// names to their references. The order: the URL's host, path and query
// sections; enabled query rows; enabled headers; the body (a raw body's or a
// file's content type, and a multipart file part's, count as `header`); the
// authentication (as `query` for an API key sent in the query); the TLS
// settings, or when the request's own are empty the per-host settings that
// `services.host_tls` registers for the substituted URL.
[[nodiscard]] std::vector<SecretUse> secret_uses(const model::HttpRequestSpec& request,
    const std::map<std::string, std::string>& secret_refs, const vars::SendServices& services);

}
