#pragma once

// Small operations the OpenAPI importer shares between its parts: following
// a local reference, collecting warnings once each, rewriting path templates
// into variable references, and turning example values into text.

#include "importers/document.h"
#include "importers/import_report.h"
#include "store/files/variable.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quoll::openapi {

using importer::Document;

// What a local reference ("#" followed by a JSON Pointer) names in the
// document, or null when it is not local or names nothing. References to
// other files are never followed.
[[nodiscard]] const Document* resolve_ref(const Document& document, std::string_view ref);

// The value itself, or what its "$ref" names when it has a local one that
// resolves (one level: the named value is not followed further).
[[nodiscard]] const Document& follow_ref(const Document& value, const Document& document);

// The warnings of one import. A warning met again is dropped on arrival, so
// a document that repeats a fault in every operation costs one entry, and
// the report lists each text once in the order first met.
class Warnings {
public:
    explicit Warnings(importer::ImportReport& report)
        : m_report(report)
    {
    }

    void add(std::string text);

private:
    importer::ImportReport& m_report;
    std::unordered_set<std::string> m_seen;
};

struct Template {
    std::string text;               // with every "{name}" written as "{{name}}"
    std::vector<std::string> names; // every name met, in order, repeats included
};

// One pass over a path or server URL: "{name}" becomes "{{name}}"; a "{"
// without a closing "}" takes the rest of the text as its name; a "{" at the
// very end and an empty "{}" are copied as they are.
[[nodiscard]] Template templatize(std::string_view text);

// An enabled, plain variable.
[[nodiscard]] store::Variable var(std::string key, std::string value);

// A value as a parameter's text: null gives "", a boolean "true" or
// "false", a number its JSON form, a text itself, a list or object its
// compact JSON.
[[nodiscard]] std::string scalar(const Document& value);

// A value as a body's text: null gives "", a text itself, anything else
// indented JSON with sorted keys.
[[nodiscard]] std::string body_text(const Document& value);

// The list with every later repeat of a text removed.
[[nodiscard]] std::vector<std::string> dedup(std::vector<std::string> texts);

}
