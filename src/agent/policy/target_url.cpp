/*
 * Substitutes before parsing, so a variable may supply any part of the URL, its scheme and host
 * included.
 */
#include "agent/policy/target_url.h"

#include "vars/substitute.h"

namespace quoll::agent_policy {

std::expected<url::Url, url::UrlError> target_url(const model::HttpRequestSpec& request)
{
    return url::Url::parse(vars::substitute(request.url, request.vars));
}

}
