#include "model/redaction.h"

#include "util/ascii.h"
#include "model/masking.h"
#include "url/percent_encoding.h"
#include "util/base64.h"
#include "util/utf8.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <type_traits>
#include <utility>

namespace quoll::model {

static size_t count_characters(std::string_view value)
{
    std::string valid = utf8::to_valid(value);
    return static_cast<size_t>(std::count_if(valid.begin(), valid.end(),
        [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

static std::string replace_all(std::string_view text, std::string_view from, std::string_view to)
{
    std::string out;
    size_t at = 0;
    for (size_t found = text.find(from); found != std::string_view::npos; found = text.find(from, at)) {
        out.append(text.substr(at, found - at));
        out += to;
        at = found + from.size();
    }
    out.append(text.substr(at));
    return out;
}

// The scrubber's own percent form keeps only RFC 3986's unreserved characters;
// the URL Standard leaves more as they are ("$", "!", "(", ... in a path,
// "*" in a form), so a URL the engine parsed and serialized may carry a
// secret in a form the scrubber would not know.
static void add_percent_forms(std::vector<std::string>& forms, std::string_view value)
{
    constexpr std::array ENCODE_SETS = {
        url::EncodeSet::Fragment,
        url::EncodeSet::Query,
        url::EncodeSet::SpecialQuery,
        url::EncodeSet::Path,
        url::EncodeSet::Userinfo,
        url::EncodeSet::Component,
    };
    for (url::EncodeSet set : ENCODE_SETS)
        forms.push_back(url::percent_encode(value, set));
    // The form-urlencoded serializer writes a space as "+".
    forms.push_back(replace_all(url::percent_encode(value, url::EncodeSet::FormUrlencoded), "%20", "+"));
}

// URL Standard, basic URL parser: ASCII tab and newline are removed from the
// input before anything else, so a URL carries such a secret without them.
static std::string without_tabs_and_newlines(std::string_view value)
{
    std::string out;
    for (char c : value)
        if (c != '\t' && c != '\n' && c != '\r')
            out += c;
    return out;
}

static void add_url_forms(std::vector<std::string>& seeds, const std::string& value)
{
    std::vector<std::string> forms;
    add_percent_forms(forms, value);
    std::string parsed = without_tabs_and_newlines(value);
    if (parsed != value) {
        forms.push_back(parsed);
        add_percent_forms(forms, parsed);
    }
    std::sort(forms.begin(), forms.end());
    forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
    // Some encoders write the hexadecimal digits in lower case.
    for (size_t i = 0, written = forms.size(); i < written; ++i) {
        if (forms[i].find('%') == std::string::npos)
            continue;
        std::string lowered = scrub::to_ascii_lowercase_hex(forms[i]);
        if (lowered != forms[i])
            forms.push_back(std::move(lowered));
    }
    std::sort(forms.begin(), forms.end());
    // A form the scrubber derives from the value anyway would only add its
    // own encoded forms, which no encoder writes, to the patterns.
    std::vector<std::string> known = scrub::encoded_variants(value);
    known.push_back(value);
    std::sort(known.begin(), known.end());
    std::set_difference(std::make_move_iterator(forms.begin()), std::make_move_iterator(forms.end()), known.begin(),
        known.end(), std::back_inserter(seeds));
}

scrub::Scrubber redaction_scrubber(const std::vector<std::string>& values)
{
    std::vector<std::string> seeds;
    for (const std::string& value : values) {
        if (value.empty())
            continue;
        seeds.push_back(value);
        // Shorter values are masked only as written (see the scrubber).
        if (count_characters(value) >= scrub::MIN_CHARACTERS_FOR_ENCODED_FORMS)
            add_url_forms(seeds, value);
    }
    return scrub::Scrubber(seeds);
}

static void mask_if_not_empty(std::string& field)
{
    if (!field.empty())
        field = scrub::MASK;
}

Auth redacted(const Auth& auth)
{
    Auth copy = auth;
    std::visit(
        []<class T>(T& scheme) {
            if constexpr (std::is_same_v<T, NoAuth> || std::is_same_v<T, InheritAuth>) {
                return;
            } else if constexpr (std::is_same_v<T, BearerAuth>) {
                mask_if_not_empty(scheme.token);
            } else if constexpr (std::is_same_v<T, BasicAuth> || std::is_same_v<T, DigestAuth>) {
                mask_if_not_empty(scheme.password);
            } else if constexpr (std::is_same_v<T, SigV4Auth>) {
                mask_if_not_empty(scheme.secret_key);
                mask_if_not_empty(scheme.session_token);
            } else if constexpr (std::is_same_v<T, ApiKeyAuth>) {
                mask_if_not_empty(scheme.value);
            } else if constexpr (std::is_same_v<T, OAuth2Auth>) {
                mask_if_not_empty(scheme.client_secret);
                mask_if_not_empty(scheme.access_token);
            } else {
                static_assert(sizeof(T) == 0, "every authentication scheme says what it masks");
            }
        },
        copy);
    return copy;
}

TlsConfig redacted(const TlsConfig& tls)
{
    TlsConfig copy = tls;
    mask_if_not_empty(copy.client_key_pem);
    mask_if_not_empty(copy.client_cert_password);
    return copy;
}

static void scrub_values(KeyValues& entries, const scrub::Scrubber& scrubber)
{
    for (KeyValue& entry : entries)
        entry.value = scrubber.apply_deep(entry.value);
}

// One scrubber and API-key query name serve the request and its response, so
// that the seeds are gathered, and the secret store read, once per record.
struct RedactionContext {
    scrub::Scrubber scrubber;
    scrub::Scrubber binary_scrubber;
    std::optional<std::string> api_key_query_name;
    std::optional<std::string> api_key_header_name;
};

// Stored data must stay intact while recognisable secrets stay masked. A
// value this short cannot be told apart from ordinary data: a Basic password
// "a" would take every "a" out of a stored body, "PK" the header of every zip
// file. So a credential of the authentication settings shorter than this is
// masked only where it stands whole (the authentication fields and the
// headers and query pair that carried it), never sought in content; and a
// binary body is searched only for values at least this long. Secret
// variables the user declared are sought in text whatever their length. The
// length is the one below which the scrubber seeks a value only as written.
static constexpr size_t MIN_CHARACTERS_SOUGHT_IN_CONTENT = scrub::MIN_CHARACTERS_FOR_ENCODED_FORMS;

static bool is_distinctive(const std::string& value)
{
    return count_characters(value) >= MIN_CHARACTERS_SOUGHT_IN_CONTENT;
}

static RedactionContext context_for(const HttpRequestSpec& spec, const SpecSubstitution& substitute)
{
    // credential_values is secret_values followed by the credentials.
    std::vector<std::string> declared = secret_values(spec);
    std::vector<std::string> all = credential_values(spec, substitute);
    std::vector<std::string> text_seeds = declared;
    for (size_t i = declared.size(); i < all.size(); ++i)
        if (is_distinctive(all[i]))
            text_seeds.push_back(all[i]);
    std::vector<std::string> binary_seeds;
    for (const std::string& value : text_seeds)
        if (is_distinctive(value))
            binary_seeds.push_back(value);
    return RedactionContext {
        .scrubber = redaction_scrubber(text_seeds),
        .binary_scrubber = redaction_scrubber(binary_seeds),
        .api_key_query_name = api_key_query_name(spec),
        .api_key_header_name = api_key_header_name(spec),
    };
}

static HttpRequestSpec redact_spec(const HttpRequestSpec& spec, const RedactionContext& context)
{
    const scrub::Scrubber& scrubber = context.scrubber;
    HttpRequestSpec copy;
    copy.method = spec.method;
    copy.url = mask_url(spec.url, scrubber, context.api_key_query_name);
    copy.headers = redact_headers(spec.headers);
    // A custom header or query parameter may carry a secret written into it.
    scrub_values(copy.headers, scrubber);
    copy.query = spec.query;
    scrub_values(copy.query, scrubber);
    copy.body = mask_body(spec.body, scrubber);
    copy.follow_redirects = spec.follow_redirects;
    copy.max_redirects = spec.max_redirects;
    copy.timeout_ms = spec.timeout_ms;
    // Every variable value goes, secret or not: the stored request keeps its
    // references in double braces and nothing they stood for.
    copy.vars = {};
    copy.secret_vars = {};
    copy.auth = redacted(spec.auth);
    copy.tls = redacted(spec.tls);
    copy.pre_script = scrubber.apply(spec.pre_script);
    copy.post_script = scrubber.apply(spec.post_script);
    return copy;
}

HttpRequestSpec redacted_for_history(const HttpRequestSpec& spec, const SpecSubstitution& substitute)
{
    return redact_spec(spec, context_for(spec, substitute));
}

HttpResponseData redacted_for_history(const HttpResponseData& response)
{
    HttpResponseData copy = response;
    copy.headers = redact_headers(response.headers);
    if (copy.sent_request)
        copy.sent_request->headers = redact_headers(copy.sent_request->headers);
    for (SetCookieRecord& cookie : copy.set_cookies)
        cookie.header = mask_set_cookie(cookie.header);
    return copy;
}

// A binary body is scrubbed as the bytes it stands for and encoded again, so
// that the stored text stays valid base64 (RFC 4648 §4, padded). Text that is
// not valid base64 is scrubbed as it stands.
static std::string scrub_base64_body(const std::string& encoded, const scrub::Scrubber& scrubber)
{
    auto bytes = base64::decode(encoded);
    if (!bytes)
        return scrubber.apply(encoded);
    return base64::encode(scrubber.apply(*bytes));
}

static void mask_urls(HttpResponseData& response, const scrub::Scrubber& scrubber,
    std::optional<std::string_view> api_key_query_name)
{
    response.final_url = mask_url(response.final_url, scrubber, api_key_query_name);
    for (RedirectHop& hop : response.redirects) {
        hop.url = mask_url(hop.url, scrubber, api_key_query_name);
        hop.location = mask_url(hop.location, scrubber, api_key_query_name);
    }
    for (SetCookieRecord& cookie : response.set_cookies)
        cookie.url = mask_url(cookie.url, scrubber, api_key_query_name);
    if (response.sent_request)
        response.sent_request->url = mask_url(response.sent_request->url, scrubber, api_key_query_name);
}

// Scripts see the resolved request, secrets included, and what they log,
// name, throw or store is as likely to hold one as the body is.
static void scrub_script_outcome(HttpResponseData& response, const scrub::Scrubber& scrubber)
{
    for (std::string& line : response.logs)
        line = scrubber.apply_deep(line);
    for (TestResult& test : response.tests) {
        test.name = scrubber.apply_deep(test.name);
        if (test.error)
            test.error = scrubber.apply_deep(*test.error);
    }
    for (auto& [name, value] : response.env_changes)
        value = scrubber.apply_deep(value);
    if (response.script_error)
        response.script_error = scrubber.apply_deep(*response.script_error);
}

static HttpResponseData mask_response(HttpResponseData response, const scrub::Scrubber& scrubber,
    const scrub::Scrubber& binary_scrubber, std::optional<std::string_view> api_key_query_name)
{
    // Servers echo what they were sent, often inside JSON with its own escapes.
    response.body = scrubber.apply_deep(response.body);
    if (response.body_base64)
        response.body_base64 = scrub_base64_body(*response.body_base64, binary_scrubber);
    scrub_values(response.headers, scrubber);
    if (response.content_type)
        response.content_type = scrubber.apply(*response.content_type);
    mask_urls(response, scrubber, api_key_query_name);
    for (SetCookieRecord& cookie : response.set_cookies)
        cookie.header = scrubber.apply(cookie.header);
    if (response.sent_request) {
        response.sent_request->body = scrubber.apply_deep(response.sent_request->body);
        scrub_values(response.sent_request->headers, scrubber);
    }
    scrub_script_outcome(response, scrubber);
    return response;
}

HttpResponseData mask_response_secrets(HttpResponseData response, const scrub::Scrubber& scrubber,
    std::optional<std::string_view> api_key_query_name)
{
    return mask_response(std::move(response), scrubber, scrubber, api_key_query_name);
}

// The engine adds the API-key header at sending time, so the request's own
// headers do not name it; the sent request's copy of it is masked here.
static void mask_api_key_header(SentRequest& sent, const std::string& header_name)
{
    std::string wanted = ascii::lowered(header_name);
    for (KeyValue& header : sent.headers)
        if (ascii::lowered(header.key) == wanted)
            mask_if_not_empty(header.value);
}

static std::optional<HttpResponseData> redact_response(const std::optional<HttpResponseData>& response,
    const RedactionContext& context)
{
    if (!response)
        return std::nullopt;
    HttpResponseData copy = mask_response(redacted_for_history(*response), context.scrubber, context.binary_scrubber,
        context.api_key_query_name);
    if (copy.sent_request && context.api_key_header_name)
        mask_api_key_header(*copy.sent_request, *context.api_key_header_name);
    return copy;
}

HistoryEntry redacted(const HistoryEntry& entry, const SpecSubstitution& substitute)
{
    RedactionContext context = context_for(entry.spec, substitute);
    HistoryEntry copy;
    copy.ts = entry.ts;
    copy.name = entry.name;
    copy.method = entry.method;
    copy.url = mask_url(entry.url, context.scrubber, context.api_key_query_name);
    copy.status = entry.status;
    copy.timing_ms = entry.timing_ms;
    copy.spec = redact_spec(entry.spec, context);
    copy.response = redact_response(entry.response, context);
    copy.source_path = entry.source_path;
    return copy;
}

Example redacted(const Example& example, const SpecSubstitution& substitute)
{
    RedactionContext context = context_for(example.spec, substitute);
    Example copy;
    copy.id = example.id;
    copy.name = example.name;
    copy.ts = example.ts;
    copy.status = example.status;
    copy.spec = redact_spec(example.spec, context);
    copy.response = redact_response(example.response, context);
    return copy;
}

}
