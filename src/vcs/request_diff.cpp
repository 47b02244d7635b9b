/*
 * Turns two saved requests into rows of label, old text and new text, or one lone request into
 * rows filled on a single side. Comparing and showing are separate steps: parts are compared by
 * their texts, values or compact JSON, and short summaries go into the rows. compare_requests
 * calls the helpers in a fixed order and they append to the same Rows, so the order of the calls
 * is the order of the rows.
 */
#include "vcs/request_diff_internal.h"

#include "codec/codec.h"
#include "util/lines.h"
#include "util/white_space.h"

#include <map>
#include <type_traits>

namespace quoll::git {

// An empty text becomes an absent side, so a URL going from empty to "x" reads as added rather
// than as changed from an empty text.
static std::optional<std::string> present_unless_empty(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    return std::string(text);
}

void diff_two(Rows& rows, std::string_view label, std::string_view old_text, std::string_view new_text)
{
    if (old_text == new_text)
        return;
    rows.push_back({ std::string(label), present_unless_empty(old_text), present_unless_empty(new_text) });
}

void scalar_owned(Rows& rows, std::string_view label, std::string_view before, std::string_view after)
{
    rows.push_back({ std::string(label), present_unless_empty(before), present_unless_empty(after) });
}

static std::optional<std::string> script_summary(std::string_view script)
{
    if (white_space::is_blank(script))
        return std::nullopt;
    return std::to_string(lines::split(script).size()) + " lines";
}

void script_change(Rows& rows, std::string_view label, std::string_view old_script, std::string_view new_script)
{
    if (old_script == new_script)
        return;
    rows.push_back({ std::string(label), script_summary(old_script), script_summary(new_script) });
}

// The enabled flag is folded into the text, so switching off an entry with value "a" compares "a"
// with "a (disabled)" and gives a row though the value stayed the same.
static std::string rendered(const model::KeyValue& entry)
{
    return entry.enabled ? entry.value : entry.value + " (disabled)";
}

void diff_kvs(Rows& rows, std::string_view prefix, const model::KeyValues& old_list, const model::KeyValues& new_list)
{
    // Both sides under one map of keys in byte order; a later entry of a
    // repeated key replaces the earlier one.
    struct Sides {
        // Null means that this side's list lacks the key. The pointers refer into the caller's
        // lists, which must stay unchanged while the map is in use.
        const model::KeyValue* old_entry = nullptr;
        const model::KeyValue* new_entry = nullptr;
    };
    std::map<std::string_view, Sides> keys;
    for (const auto& entry : old_list)
        keys[entry.key].old_entry = &entry;
    for (const auto& entry : new_list)
        keys[entry.key].new_entry = &entry;

    // Each key in the map was put there by at least one list, so when the last branch below finds
    // no old entry, the new one is set and can be dereferenced.
    for (const auto& [key, sides] : keys) {
        if (key.empty())
            continue;
        std::string label = std::string(prefix) + ": " + std::string(key);
        if (sides.old_entry && sides.new_entry) {
            std::string before = rendered(*sides.old_entry);
            std::string after = rendered(*sides.new_entry);
            if (before != after)
                rows.push_back({ std::move(label), present_unless_empty(before), present_unless_empty(after) });
        } else if (sides.old_entry) {
            // A removed entry stays visible even with an empty value.
            rows.push_back({ std::move(label), rendered(*sides.old_entry), std::nullopt });
        } else {
            // An added entry with an empty value shows as an empty text; as an absent one it would
            // leave both sides of the row without a value.
            rows.push_back({ std::move(label), std::nullopt, rendered(*sides.new_entry) });
        }
    }
}

// Unicode scalar values of valid UTF-8: every byte that does not continue a sequence.
static size_t count_characters(std::string_view text)
{
    // A continuation byte has 10 as its top two bits, which the mask isolates. For "é", bytes C3
    // A9, C3 gives C0 and counts, A9 gives 80 and does not, so the count is 1.
    size_t count = 0;
    for (char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

std::string body_summary(const model::RequestBody& body)
{
    return std::visit(
        [](const auto& variant) -> std::string {
            using Variant = std::decay_t<decltype(variant)>;
            if constexpr (std::is_same_v<Variant, model::NoBody>) {
                return "none";
            } else if constexpr (std::is_same_v<Variant, model::RawBody>) {
                std::string type = variant.content_type.empty() ? "text" : variant.content_type;
                return "raw " + type + " (" + std::to_string(count_characters(variant.content)) + " chars)";
            } else if constexpr (std::is_same_v<Variant, model::FormUrlencodedBody>) {
                return "form-urlencoded (" + std::to_string(variant.fields.size()) + " fields)";
            } else if constexpr (std::is_same_v<Variant, model::MultipartBody>) {
                return "multipart (" + std::to_string(variant.fields.size()) + " fields)";
            } else if constexpr (std::is_same_v<Variant, model::FileBody>) {
                return "file " + variant.path;
            } else {
                // A new body alternative without a branch of its own stops the build here instead
                // of being shown as "graphql".
                static_assert(std::is_same_v<Variant, model::GraphQlBody>);
                return "graphql";
            }
        },
        body);
}

// Names only the kind of authentication, so two different bearer tokens give the same label;
// compare_requests has to mark such a change itself.
std::string auth_label(const model::Auth& auth)
{
    return std::visit(
        [](const auto& variant) -> std::string {
            using Variant = std::decay_t<decltype(variant)>;
            if constexpr (std::is_same_v<Variant, model::NoAuth>)
                return "None";
            else if constexpr (std::is_same_v<Variant, model::InheritAuth>)
                return "Inherit";
            else if constexpr (std::is_same_v<Variant, model::BearerAuth>)
                return "Bearer";
            else if constexpr (std::is_same_v<Variant, model::BasicAuth>)
                return "Basic";
            else if constexpr (std::is_same_v<Variant, model::DigestAuth>)
                return "Digest";
            else if constexpr (std::is_same_v<Variant, model::SigV4Auth>)
                return "AWS SigV4";
            else if constexpr (std::is_same_v<Variant, model::ApiKeyAuth>)
                return "API Key";
            else {
                static_assert(std::is_same_v<Variant, model::OAuth2Auth>);
                return "OAuth 2.0";
            }
        },
        auth);
}

// Unset is a state of its own and reads differently from false: nothing gives "inherit", false
// gives "off".
std::string tri(std::optional<bool> value)
{
    if (!value)
        return "inherit";
    return *value ? "on" : "off";
}

Rows summary_rows(const store::StoredRequest& request, LoneSide side)
{
    Rows rows;
    auto add = [&](std::string_view label, std::string value) {
        if (side == LoneSide::Working)
            rows.push_back({ std::string(label), std::nullopt, std::move(value) });
        else
            rows.push_back({ std::string(label), std::move(value), std::nullopt });
    };
    if (!request.method.empty())
        add("Method", request.method);
    if (!request.url.empty())
        add("URL", request.url);
    // Both labels have text even for a request without authentication or body ("None", "none"), so
    // the result has at least two rows.
    add("Auth", auth_label(request.auth));
    add("Body", body_summary(request.body));
    return rows;
}

// Parts without a text of their own are compared by their compact JSON,
// which is one fixed byte form per value.
template <class T>
static bool json_differs(const T& old_value, const T& new_value)
{
    return codec::to_json_compact(old_value) != codec::to_json_compact(new_value);
}

// A row when exactly one side is set or the two set values differ.
template <class T, class Render>
static void optional_row(Rows& rows, std::string_view label, const std::optional<T>& old_value, const std::optional<T>& new_value, Render render)
{
    if (old_value == new_value)
        return;
    // An unset side becomes an empty text, which scalar_owned shows as absent, so `render` must
    // give a non-empty text for set values. A timeout going from unset to 0 gives absent and "0
    // ms".
    scalar_owned(rows, label, old_value ? render(*old_value) : std::string(), new_value ? render(*new_value) : std::string());
}

// The word goes into the old column and the new one stays absent: the row says that the part
// differs and shows neither value.
static void changed_row(Rows& rows, std::string_view label)
{
    rows.push_back({ std::string(label), std::string("changed"), std::nullopt });
}

Rows compare_requests(const store::StoredRequest& old_request, const store::StoredRequest& new_request)
{
    Rows rows;
    diff_two(rows, "Name", old_request.name, new_request.name);
    diff_two(rows, "Protocol", old_request.protocol, new_request.protocol);
    diff_two(rows, "Method", old_request.method, new_request.method);
    diff_two(rows, "URL", old_request.url, new_request.url);
    diff_kvs(rows, "Header", old_request.headers, new_request.headers);
    diff_kvs(rows, "Query", old_request.query, new_request.query);
    // The JSON decides and the summary is only shown: changing raw content from "abc" to "abd"
    // gives a row with the same "(3 chars)" on both sides.
    if (json_differs(old_request.body, new_request.body))
        scalar_owned(rows, "Body", body_summary(old_request.body), body_summary(new_request.body));
    if (json_differs(old_request.auth, new_request.auth)) {
        std::string before = auth_label(old_request.auth);
        std::string after = auth_label(new_request.auth);
        // The kind is the same but its details differ, such as a new token; without the suffix
        // both sides would read "Bearer".
        if (after == before)
            after += " (updated)";
        scalar_owned(rows, "Auth", before, after);
    }
    script_change(rows, "Pre-request script", old_request.pre_script, new_request.pre_script);
    script_change(rows, "Post-response script", old_request.post_script, new_request.post_script);
    optional_row(rows, "Timeout", old_request.timeout_ms, new_request.timeout_ms,
        [](uint64_t value) { return std::to_string(value) + " ms"; });
    // Goes through tri instead of optional_row, which would show an unset value as absent; here
    // unset to false reads "inherit" to "off".
    if (old_request.follow_redirects != new_request.follow_redirects)
        scalar_owned(rows, "Follow redirects", tri(old_request.follow_redirects), tri(new_request.follow_redirects));
    optional_row(rows, "Max redirects", old_request.max_redirects, new_request.max_redirects,
        [](uint32_t value) { return std::to_string(value) + " max"; });
    if (json_differs(old_request.variables, new_request.variables))
        scalar_owned(rows, "Request variables", std::to_string(old_request.variables.size()) + " set",
            std::to_string(new_request.variables.size()) + " set");
    if (json_differs(old_request.tls, new_request.tls))
        changed_row(rows, "TLS config");
    if (json_differs(old_request.grpc, new_request.grpc))
        changed_row(rows, "gRPC config");
    if (json_differs(old_request.mcp, new_request.mcp))
        changed_row(rows, "MCP config");
    return rows;
}

}
