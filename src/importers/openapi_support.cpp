/*
 * Resolves local references by walking the document one pointer token at a time, and holds the
 * text helpers used when requests are filled in. Lookups hand back pointers or references into the
 * document instead of copies, so the document must outlive and not be changed under their results.
 * The text helpers return new strings and lists.
 */
#include "importers/openapi_support_internal.h"

#include <charconv>

namespace quoll::openapi {

// RFC 6901 §4: "~1" stands for "/" and "~0" for "~", in that order of
// replacement, so "~01" is the text "~1".
static std::string unescape_token(std::string_view token)
{
    std::string out;
    out.reserve(token.size());
    // A single pass never looks again at a character it produced, which keeps "~01" from turning
    // into "/". A "~" not followed by 0 or 1 is copied as it is.
    for (size_t i = 0; i < token.size(); ++i) {
        if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
            out += token[i + 1] == '0' ? '~' : '/';
            ++i;
            continue;
        }
        out += token[i];
    }
    return out;
}

// RFC 6901 §4: an array index is "0" or digits without a leading zero.
static const Document* element(const Document& list, std::string_view token)
{
    if (token.empty() || (token.size() > 1 && token[0] == '0'))
        return nullptr;
    size_t index = 0;
    // The whole token has to be digits: "1x" stops early, "-1" does not parse as unsigned, and a
    // number too large for size_t gives an error. All of them name nothing.
    auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), index);
    if (error != std::errc() || end != token.data() + token.size() || index >= list.size())
        return nullptr;
    return &list[index];
}

const Document* resolve_ref(const Document& document, std::string_view ref)
{
    if (!ref.starts_with('#'))
        return nullptr;
    // "#" alone leaves an empty pointer and so names the whole document. "#/tags/0" takes "tags"
    // from the root object and then element 0 of that list.
    std::string_view pointer = ref.substr(1);
    const Document* at = &document;
    while (!pointer.empty()) {
        if (pointer[0] != '/')
            return nullptr;
        pointer.remove_prefix(1);
        size_t slash = pointer.find('/');
        std::string_view token = pointer.substr(0, slash);
        // The slash stays at the front of the remainder, because each round expects to start on
        // one.
        pointer = slash == std::string_view::npos ? std::string_view() : pointer.substr(slash);
        if (at->is_object()) {
            auto found = at->find(unescape_token(token));
            if (found == at->end())
                return nullptr;
            at = &*found;
        } else if (at->is_array()) {
            at = element(*at, token);
            if (!at)
                return nullptr;
        } else {
            return nullptr;
        }
    }
    return at;
}

// A reference that does not resolve gives back the referring value, so callers may still receive
// an object holding "$ref".
const Document& follow_ref(const Document& value, const Document& document)
{
    const std::string* ref = importer::text_member(&value, "$ref");
    if (!ref)
        return value;
    const Document* named = resolve_ref(document, *ref);
    return named ? *named : value;
}

void Warnings::add(std::string text)
{
    // The set takes a copy here, which leaves the text intact to be moved into the report below.
    if (!m_seen.insert(text).second)
        return;
    m_report.warnings.push_back(std::move(text));
}

Template templatize(std::string_view text)
{
    Template out;
    // Each name adds two braces, so the extra 8 covers four names before the string has to grow.
    out.text.reserve(text.size() + 8);
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '{') {
            out.text += text[i++];
            continue;
        }
        if (i + 1 == text.size()) {
            out.text += '{';
            break;
        }
        size_t close = text.find('}', i + 1);
        // For "/pets/{id}" the name is "id" and the text becomes "/pets/{{id}}". Without a closing
        // brace the name runs to the end, so it is empty only for "{}".
        std::string_view name = text.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
        if (name.empty()) {
            // "{}" names nothing: it is kept as written rather than becoming
            // a reference to a variable without a name.
            out.text += "{}";
        } else {
            out.text += "{{";
            out.text += name;
            out.text += "}}";
            out.names.emplace_back(name);
        }
        if (close == std::string_view::npos)
            break;
        i = close + 1;
    }
    return out;
}

store::Variable var(std::string key, std::string value)
{
    store::Variable variable;
    variable.key = std::move(key);
    variable.value = std::move(value);
    return variable;
}

std::string scalar(const Document& value)
{
    if (value.is_null())
        return {};
    // Returned directly, since the JSON form would put quotes around the text.
    if (value.is_string())
        return value.get<std::string>();
    return importer::to_compact_json(value);
}

std::string body_text(const Document& value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return value.get<std::string>();
    return importer::to_indented_json(value);
}

std::vector<std::string> dedup(std::vector<std::string> texts)
{
    std::unordered_set<std::string> seen;
    std::vector<std::string> out;
    out.reserve(texts.size());
    // The first occurrence is kept in its place: "a", "b", "a" gives "a", "b". The set copies the
    // text before it is moved out.
    for (auto& text : texts)
        if (seen.insert(text).second)
            out.push_back(std::move(text));
    return out;
}

}
