#include "model/masking.h"

#include "util/ascii.h"
#include "url/form_urlencoded.h"
#include "url/url.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>

namespace quoll::model {

bool is_sensitive_header(std::string_view name)
{
    constexpr std::array<std::string_view, 8> SENSITIVE_HEADERS = {
        "cookie",
        "set-cookie",
        "authorization",
        "proxy-authorization",
        "api-key",
        "x-api-key",
        "x-auth-token",
        "x-amz-security-token",
    };
    std::string lowered = ascii::lowered(name);
    return std::find(SENSITIVE_HEADERS.begin(), SENSITIVE_HEADERS.end(), lowered) != SENSITIVE_HEADERS.end();
}

KeyValues redact_headers(const KeyValues& headers)
{
    KeyValues redacted = headers;
    for (KeyValue& header : redacted) {
        if (header.value.empty() || !is_sensitive_header(header.key))
            continue;
        header.value = scrub::MASK;
    }
    return redacted;
}

static bool is_white_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

static bool is_blank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), is_white_space);
}

std::string mask_set_cookie(std::string_view header)
{
    size_t semicolon = header.find(';');
    std::string_view head = header.substr(0, semicolon);
    std::string_view tail = semicolon == std::string_view::npos ? std::string_view() : header.substr(semicolon);

    size_t equals = head.find('=');
    // No "name=" to keep apart from the value: the whole text may be the value.
    if (equals == std::string_view::npos)
        return std::string(scrub::MASK);
    if (is_blank(head.substr(equals + 1)))
        return std::string(header);

    std::string masked(head.substr(0, equals + 1));
    masked += scrub::MASK;
    masked += tail;
    return masked;
}

// WHATWG URL Standard, URLSearchParams: the query is read as form pairs, the
// API key's value masked, and the pairs written back by the serializer.
// Decoding can turn an escape the scrubber does not know (a partial
// "%61bc…") back into a secret in clear, so the decoded pairs and the
// serialized URL are scrubbed once more.
static std::string mask_query(url::Url& parsed, const scrub::Scrubber& scrubber, std::string_view api_key_query_name)
{
    url::FormPairs pairs = url::search_params(parsed);
    // With no pair there is nothing to mask, and writing none back would
    // drop the query's "?" (the serializer's empty query is no query).
    if (pairs.empty())
        return scrubber.apply(parsed.href());
    for (auto& [name, value] : pairs) {
        value = name == api_key_query_name ? std::string(scrub::MASK) : scrubber.apply(value);
        name = scrubber.apply(name);
    }
    url::set_search_params(parsed, pairs);
    return scrubber.apply(parsed.href());
}

std::string mask_url(std::string_view url, const scrub::Scrubber& scrubber, std::optional<std::string_view> api_key_query_name)
{
    std::string scrubbed = scrubber.apply(url);
    if (!api_key_query_name)
        return scrubbed;
    // A relative URL, or one whose host still holds a variable reference,
    // cannot be parsed; it is stored as written, scrubbed.
    auto parsed = url::Url::parse(scrubbed);
    if (!parsed || !parsed->query())
        return scrubbed;
    return mask_query(*parsed, scrubber, *api_key_query_name);
}

static void scrub_in_place(std::string& text, const scrub::Scrubber& scrubber)
{
    text = scrubber.apply(text);
}

RequestBody mask_body(RequestBody body, const scrub::Scrubber& scrubber)
{
    std::visit(
        [&scrubber]<class T>(T& variant) {
            if constexpr (std::is_same_v<T, NoBody> || std::is_same_v<T, FileBody>) {
                return;
            } else if constexpr (std::is_same_v<T, RawBody>) {
                scrub_in_place(variant.content, scrubber);
            } else if constexpr (std::is_same_v<T, FormUrlencodedBody>) {
                for (KeyValue& field : variant.fields)
                    scrub_in_place(field.value, scrubber);
            } else if constexpr (std::is_same_v<T, MultipartBody>) {
                // A file part names a local path, which is not sent as written.
                for (MultipartField& part : variant.fields)
                    if (auto* text = std::get_if<MultipartText>(&part))
                        scrub_in_place(text->value, scrubber);
            } else if constexpr (std::is_same_v<T, GraphQlBody>) {
                scrub_in_place(variant.query, scrubber);
                scrub_in_place(variant.variables, scrubber);
            } else {
                static_assert(sizeof(T) == 0, "every body kind says what it masks");
            }
        },
        body);
    return body;
}

}
