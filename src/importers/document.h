#pragma once

// An imported document in the JSON model (object, list, text, number,
// boolean, null), whatever text it came from. Objects keep their members in
// ascending byte order of the keys, so every walk over a document, and every
// text written from it, is the same for the same input however it was
// written. Imports are untrusted input: the codec's readers bound nesting
// depth and YAML alias expansion, and refuse invalid UTF-8.

#include "importers/import_error.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quoll::importer {

using Document = nlohmann::json;

// The text read as JSON, and failing that as exactly one YAML document whose
// plain scalars take the type their look gives them (null, boolean, integer,
// float, else text). Failure: NotCollection "not valid JSON or YAML: {}"
// with the YAML reader's message.
[[nodiscard]] std::expected<Document, ImportError> parse_document(std::string_view text);

// The text read as JSON only; failure: InvalidJson with the reader's message.
[[nodiscard]] std::expected<Document, ImportError> parse_json_document(std::string_view text);

// Compact JSON text (no white space, keys sorted); bytes that are not UTF-8
// are replaced rather than refused.
[[nodiscard]] std::string to_compact_json(const Document& document);

// Two spaces per level, "key": value, keys sorted.
[[nodiscard]] std::string to_indented_json(const Document& document);

// Member access that finds nothing on a document that is not an object: the
// member, or null when it is absent.
[[nodiscard]] const Document* member(const Document& document, std::string_view key);
[[nodiscard]] const Document* member(const Document* document, std::string_view key);
// The member's text, or null when it is absent or not a text.
[[nodiscard]] const std::string* text_member(const Document* document, std::string_view key);
// The text, or an empty one for null.
[[nodiscard]] std::string text_or_empty(const std::string* text);
// The member when it is a list, else null.
[[nodiscard]] const Document* list_member(const Document* document, std::string_view key);
// The member when it is a boolean, else nothing.
[[nodiscard]] std::optional<bool> bool_member(const Document* document, std::string_view key);

}
