/*
 * Turns a request specification into the concrete method, URL, headers and body to send.
 * Substitution by vars::apply_to_spec comes first, and the rest is built from its result.
 * Authentication can add a query pair, a header or both. The body is rendered last, because its
 * default content type is added only if the finished header list has none.
 */
#include "engine/render.h"

#include "engine/auth/auth_header.h"
#include "engine/method_internal.h"
#include "engine/send_services.h"
#include "engine/auth/sigv4.h"
#include "model/graphql.h"
#include "util/ascii.h"

#include <optional>
#include <utility>
#include <vector>

namespace quoll::engine {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Pairs keep their order and duplicates; an empty list gives an empty string.
static std::string encoded_pairs(const Pairs& pairs)
{
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty())
            out += '&';
        out += sigv4::uri_encode(key) + "=" + sigv4::uri_encode(value);
    }
    return out;
}

// Used for query rows and form fields alike; a row with an empty value is kept, one with an empty
// key is not.
static Pairs enabled_pairs(const model::KeyValues& rows)
{
    Pairs pairs;
    for (const auto& row : rows)
        if (row.enabled && !row.key.empty())
            pairs.emplace_back(row.key, row.value);
    return pairs;
}

static std::string url_with_query(const model::HttpRequestSpec& spec)
{
    Pairs pairs = enabled_pairs(spec.query);
    if (auto api_key = auth::query(spec.auth))
        pairs.push_back(std::move(*api_key));
    if (pairs.empty())
        return spec.url;
    // A URL that already has a query is extended: "/a?x=1" with the pair y=2 becomes "/a?x=1&y=2".
    char joiner = spec.url.find('?') == std::string::npos ? '?' : '&';
    return spec.url + joiner + encoded_pairs(pairs);
}

struct RenderedBody {
    std::string text;
    std::optional<std::string> content_type;
};

static RenderedBody rendered_body(const model::RequestBody& body)
{
    // An empty content type becomes nullopt, so render adds no blank header for it.
    if (const auto* raw = std::get_if<model::RawBody>(&body))
        return { raw->content, raw->content_type.empty() ? std::nullopt : std::optional(raw->content_type) };
    if (const auto* form = std::get_if<model::FormUrlencodedBody>(&body))
        return { encoded_pairs(enabled_pairs(form->fields)), "application/x-www-form-urlencoded" };
    if (const auto* graphql = std::get_if<model::GraphQlBody>(&body))
        return { model::graphql_payload(graphql->query, graphql->variables), "application/json" };
    // Any other kind of body gives empty text and no content type.
    return {};
}

static bool names_content_type(const model::KeyValue& header)
{
    return ascii::equals_ignoring_case(header.key, "content-type");
}

model::RenderedRequest render(model::HttpRequestSpec spec)
{
    spec = vars::apply_to_spec(std::move(spec), send_services());

    model::RenderedRequest rendered;
    rendered.method = upper_case_method(spec.method);
    rendered.url = url_with_query(spec);
    for (const auto& header : spec.headers)
        if (header.enabled && !header.key.empty())
            rendered.headers.push_back({ header.key, header.value, true });
    if (auto pair = auth::header(spec.auth))
        rendered.headers.push_back({ std::move(pair->first), std::move(pair->second), true });

    RenderedBody body = rendered_body(spec.body);
    rendered.body = std::move(body.text);
    bool has_content_type = false;
    for (const auto& header : rendered.headers)
        has_content_type = has_content_type || names_content_type(header);
    // A Content-Type set by the user wins, in any letter case. A disabled row does not count, as
    // it was never copied.
    if (body.content_type && !has_content_type)
        rendered.headers.push_back({ "Content-Type", std::move(*body.content_type), true });
    return rendered;
}

}
