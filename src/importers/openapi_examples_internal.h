#pragma once

// Example values for imported requests: parameter values, JSON bodies and
// form fields made from a document's "example", "default" and "enum"
// members or, failing those, from the schema's types, so that a request can
// be sent at once.
//
// References are expanded depth first. A reference already being expanded
// further up is cut off with null, so a schema that refers to itself ends.
// A document can still describe an example that is finite but enormous (ten
// references in each of six levels is a million values), so each example
// has a budget: MAX_EXAMPLE_COST of values made and MAX_EXAMPLE_DEPTH of
// nesting. An example over either is null with one warning.
//
// Each example is first measured and only then made, so nothing is built
// for an example that will be dropped. Measuring remembers, per reference,
// what an expansion without any cut-off cost (such an expansion comes out
// the same wherever the reference is met, since every reference around it
// would otherwise have been met inside it), and which expansions ran over
// with how much room left; with both, a graph of shared schemas is measured
// in about as many steps as it has references, not as its expansion has
// values.

#include "importers/document.h"
#include "importers/openapi_support_internal.h"
#include "model/key_value.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quoll::openapi {

// Values one example may make; a text counts one more for every
// TEXT_BYTES_PER_VALUE bytes. A generated body of this size is tens of
// thousands of lines, far past what anyone edits by hand.
constexpr size_t MAX_EXAMPLE_COST = 50'000;
constexpr size_t TEXT_BYTES_PER_VALUE = 64;
// Levels of schemas and references one example may nest. Keeps the
// expansion's recursion far inside any thread's stack.
constexpr size_t MAX_EXAMPLE_DEPTH = 100;

// Makes the examples of one import; it keeps what it learnt about the
// document's references between examples.
class ExampleMaker {
public:
    ExampleMaker(const Document& document, Warnings& warnings)
        : m_document(document)
        , m_warnings(warnings)
    {
    }

    // By the first rule that applies: "$ref", "example", "default", the
    // first of "enum", the merged objects of "allOf", the first option of
    // "oneOf" (else "anyOf"), then the schema's type.
    [[nodiscard]] Document schema_example(const Document& schema);

    // Its "example", else the example of its "schema", else of the
    // parameter itself (where Swagger 2 keeps a parameter's type); as text.
    [[nodiscard]] std::string param_example(const Document& parameter);

    // Its "example", else the "value" of its first "examples" entry, else
    // the example of its "schema", else empty; as a body's text.
    [[nodiscard]] std::string media_example(const Document& media);

private:
    struct Walk;
    struct Overrun {
        std::vector<std::string_view> chain; // the references being expanded around it
        size_t budget = 0;                   // the cost that was left
        size_t depth = 0;
    };
    struct Measured {
        size_t cost = 0;
        size_t depth = 0; // levels below the reference
    };

    [[nodiscard]] std::optional<Document> expand(const Document& schema, Walk& walk, size_t depth);
    [[nodiscard]] std::optional<Document> expand_ref(const std::string& ref, Walk& walk, size_t depth);
    [[nodiscard]] std::optional<Document> expand_type(const Document& schema, Walk& walk, size_t depth);
    [[nodiscard]] bool will_overrun(const std::string& ref, const Walk& walk, size_t depth) const;
    [[nodiscard]] const Document* resolve(const std::string& ref);
    void warn(const Walk& walk, std::string text);

    const Document& m_document;
    Warnings& m_warnings;
    std::unordered_map<std::string, const Document*> m_resolved; // null: names nothing
    std::unordered_map<std::string, Overrun> m_overruns;
    std::unordered_map<std::string, Measured> m_measured; // expansions without a cut-off
};

// The form fields of a schema (a local "$ref" followed one level): one
// enabled field with an empty value per key of its "properties", in key
// order. No schema, or no properties, gives none.
[[nodiscard]] model::KeyValues schema_fields(const Document* schema, const Document& document);

}
