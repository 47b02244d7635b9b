/*
 * Renders a request as the short text a user sees when asked about it. `preview` fills
 * placeholders from the request's own variables, builds the URL from the parsed target when there
 * is one, and passes the body through `body_text` and then `short_body`, which drops blank text
 * and cuts long text.
 */
#include "agent/policy/preview.h"

#include "url/form_urlencoded.h"
#include "util/white_space.h"
#include "vars/substitute.h"

#include <type_traits>
#include <variant>

namespace quoll::agent_policy {

static std::string to_ascii_upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The same appending as the engine's: to whatever query the URL has, as
// form-urlencoded pairs.
static std::string url_with_query(url::Url target, const model::HttpRequestSpec& request)
{
    url::FormPairs pairs;
    // The key is tested before substitution, so a row keyed `{{k}}` is kept even when `k` is
    // empty.
    for (const auto& row : request.query)
        if (row.enabled && !row.key.empty())
            pairs.emplace_back(vars::substitute(row.key, request.vars), vars::substitute(row.value, request.vars));
    // Returning here keeps the URL as parsed; going on would leave a dangling `&` after an
    // existing query.
    if (pairs.empty())
        return target.href();
    std::string query = target.query().value_or("");
    if (!query.empty())
        query += '&';
    // With the query `a=1` and a row `b` = `x y`, the result is `?a=1&b=x+y`.
    query += url::serialize_form_urlencoded(pairs);
    target.set_search("?" + query);
    return target.href();
}

static std::string body_text(const model::RequestBody& body, const vars::VarMap& vars)
{
    return std::visit(
        [&](const auto& b) -> std::string {
            using B = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<B, model::RawBody>) {
                return vars::substitute(b.content, vars);
            } else if constexpr (std::is_same_v<B, model::FormUrlencodedBody>) {
                std::string joined;
                for (const auto& row : b.fields) {
                    // Each row adds at least `=`, so the text is empty only before the first one.
                    // Pairs are shown unencoded.
                    if (!joined.empty())
                        joined += '&';
                    joined += vars::substitute(row.key, vars) + "=" + vars::substitute(row.value, vars);
                }
                return joined;
            } else if constexpr (std::is_same_v<B, model::MultipartBody>) {
                return "multipart form, " + std::to_string(b.fields.size()) + " field(s)";
            } else if constexpr (std::is_same_v<B, model::FileBody>) {
                return "file: " + vars::substitute(b.path, vars);
            } else if constexpr (std::is_same_v<B, model::GraphQlBody>) {
                return vars::substitute(b.query, vars) + "\n" + vars::substitute(b.variables, vars);
            } else {
                // Makes a new body type fail to compile until it gets a branch here.
                static_assert(std::is_same_v<B, model::NoBody>);
                return {};
            }
        },
        body);
}

static std::optional<std::string> short_body(std::string text)
{
    if (white_space::is_blank(text))
        return std::nullopt;
    if (text.size() <= PREVIEW_BODY_MAX_BYTES)
        return text;
    size_t cut = PREVIEW_BODY_MAX_BYTES;
    // `text[cut]` is the first byte to drop; while it is a UTF-8 continuation byte, the cut would
    // split a character. A three-byte character at 1999 to 2001 moves the cut from 2000 to 1999
    // and goes entirely. The ellipsis comes on top of the limit.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
    text += "…";
    return text;
}

RequestPreview preview(const model::HttpRequestSpec& request, const std::optional<url::Url>& target)
{
    RequestPreview shown;
    shown.method = to_ascii_upper(request.method);
    shown.url = target ? url_with_query(*target, request) : vars::substitute(request.url, request.vars);
    shown.body = short_body(body_text(request.body, request.vars));
    return shown;
}

}
