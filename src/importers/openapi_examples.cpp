#include "importers/openapi_examples_internal.h"

#include <algorithm>

namespace quoll::openapi {

using importer::member;
using importer::text_member;

static constexpr std::string_view TOO_LARGE = "example too large to generate (over 50000 values or 100 levels deep) — "
                                              "left empty";
static constexpr std::string_view ONE_OF_FIRST = "oneOf/anyOf schema — imported using the first option";

// One pass over one example: measuring (nothing is built and no warning is
// given) or making.
struct ExampleMaker::Walk {
    bool making = false;
    std::vector<std::string_view> chain; // references being expanded, innermost last
    size_t cost = 0;
    size_t deepest = 0; // the deepest level reached so far
    size_t cuts = 0;    // references cut off as repeats so far

    size_t budget_left() const { return MAX_EXAMPLE_COST - std::min(cost, MAX_EXAMPLE_COST); }
};

// What copying `value` into an example costs, counted only as far as
// `limit`: one a value, one more for every TEXT_BYTES_PER_VALUE bytes of a
// text or key. Depth needs no guard: the document's own nesting is bounded
// by its reader.
static size_t copy_cost(const Document& value, size_t limit)
{
    if (value.is_string())
        return 1 + value.get_ref<const std::string&>().size() / TEXT_BYTES_PER_VALUE;
    if (!value.is_structured())
        return 1;
    size_t cost = 1;
    for (auto it = value.begin(); it != value.end() && cost <= limit; ++it) {
        if (value.is_object())
            cost += it.key().size() / TEXT_BYTES_PER_VALUE;
        cost += copy_cost(*it, limit - std::min(cost, limit));
    }
    return cost;
}

// The type that decides the example: "type" as text, or the first text
// other than "null" in a "type" list; empty when there is none.
static std::string_view type_of(const Document& schema)
{
    const Document* type = member(schema, "type");
    if (!type)
        return {};
    if (type->is_string())
        return type->get_ref<const std::string&>();
    if (!type->is_array())
        return {};
    for (const auto& entry : *type)
        if (entry.is_string() && entry.get_ref<const std::string&>() != "null")
            return entry.get_ref<const std::string&>();
    return {};
}

const Document* ExampleMaker::resolve(const std::string& ref)
{
    auto found = m_resolved.find(ref);
    if (found != m_resolved.end())
        return found->second;
    const Document* named = resolve_ref(m_document, ref);
    m_resolved.emplace(ref, named);
    return named;
}

// An expansion that ran over its budget runs over again wherever it would
// meet no more cut-offs and have no more room: with fewer references around
// it fewer branches end early, so it can only grow.
bool ExampleMaker::will_overrun(const std::string& ref, const Walk& walk, size_t depth) const
{
    auto found = m_overruns.find(ref);
    if (found == m_overruns.end())
        return false;
    const Overrun& overrun = found->second;
    if (walk.budget_left() > overrun.budget || depth < overrun.depth)
        return false;
    return std::all_of(walk.chain.begin(), walk.chain.end(), [&](std::string_view around) {
        return std::find(overrun.chain.begin(), overrun.chain.end(), around) != overrun.chain.end();
    });
}

void ExampleMaker::warn(const Walk& walk, std::string text)
{
    if (walk.making)
        m_warnings.add(std::move(text));
}

std::optional<Document> ExampleMaker::expand_ref(const std::string& ref, Walk& walk, size_t depth)
{
    // A reference met again inside its own expansion refers to itself: the
    // repeat is cut off and the schema ends.
    if (std::find(walk.chain.begin(), walk.chain.end(), ref) != walk.chain.end()) {
        walk.cuts += 1;
        return Document();
    }
    const Document* named = resolve(ref);
    if (!named) {
        warn(walk, "could not resolve $ref '" + ref + "' — left empty");
        return Document();
    }
    if (!walk.making) {
        if (auto found = m_measured.find(ref); found != m_measured.end()) {
            walk.cost += found->second.cost;
            walk.deepest = std::max(walk.deepest, depth + found->second.depth);
            if (walk.cost > MAX_EXAMPLE_COST || walk.deepest > MAX_EXAMPLE_DEPTH)
                return std::nullopt;
            return Document();
        }
        if (will_overrun(ref, walk, depth))
            return std::nullopt;
    }

    Overrun start { walk.chain, walk.budget_left(), depth };
    size_t cost_before = walk.cost;
    size_t cuts_before = walk.cuts;
    size_t deepest_around = walk.deepest;
    walk.deepest = depth;
    walk.chain.push_back(ref);
    auto example = expand(*named, walk, depth + 1);
    walk.chain.pop_back();
    Measured measured { walk.cost - cost_before, walk.deepest - depth };
    walk.deepest = std::max(walk.deepest, deepest_around);
    if (walk.making)
        return example;
    if (!example)
        m_overruns.insert_or_assign(ref, std::move(start));
    else if (walk.cuts == cuts_before)
        m_measured.emplace(ref, measured);
    return example;
}

std::optional<Document> ExampleMaker::expand_type(const Document& schema, Walk& walk, size_t depth)
{
    std::string_view type = type_of(schema);
    if (type.empty() || type == "object") {
        Document object = Document::object();
        const Document* properties = member(schema, "properties");
        if (!properties || !properties->is_object())
            return object;
        for (auto it = properties->begin(); it != properties->end(); ++it) {
            walk.cost += it.key().size() / TEXT_BYTES_PER_VALUE;
            auto value = expand(*it, walk, depth + 1);
            if (!value)
                return std::nullopt;
            object[it.key()] = std::move(*value);
        }
        return object;
    }
    if (type == "array") {
        Document list = Document::array();
        const Document* items = member(schema, "items");
        if (!items) {
            list.push_back(nullptr);
            return list;
        }
        auto item = expand(*items, walk, depth + 1);
        if (!item)
            return std::nullopt;
        list.push_back(std::move(*item));
        return list;
    }
    if (type == "string")
        return Document("string");
    if (type == "number" || type == "integer")
        return Document(0);
    if (type == "boolean")
        return Document(false);
    return Document();
}

std::optional<Document> ExampleMaker::expand(const Document& schema, Walk& walk, size_t depth)
{
    const Document* at = &schema;
    walk.deepest = std::max(walk.deepest, depth);
    while (true) {
        walk.cost += 1;
        if (walk.cost > MAX_EXAMPLE_COST || depth > MAX_EXAMPLE_DEPTH)
            return std::nullopt;

        if (const std::string* ref = text_member(at, "$ref"))
            return expand_ref(*ref, walk, depth);
        for (std::string_view literal : { "example", "default" }) {
            if (const Document* value = member(*at, literal)) {
                walk.cost += copy_cost(*value, walk.budget_left());
                if (walk.cost > MAX_EXAMPLE_COST)
                    return std::nullopt;
                return *value;
            }
        }
        if (const Document* values = importer::list_member(at, "enum"); values && !values->empty()) {
            walk.cost += copy_cost(values->front(), walk.budget_left());
            if (walk.cost > MAX_EXAMPLE_COST)
                return std::nullopt;
            return values->front();
        }
        if (const Document* members = importer::list_member(at, "allOf")) {
            Document merged = Document::object();
            for (const auto& part : *members) {
                auto example = expand(part, walk, depth + 1);
                if (!example)
                    return std::nullopt;
                if (!example->is_object())
                    continue;
                for (auto it = example->begin(); it != example->end(); ++it)
                    merged[it.key()] = std::move(*it);
            }
            return merged;
        }
        // "oneOf" decides when present, even when it is no list; only
        // without it does "anyOf" count.
        const Document* options = member(*at, "oneOf");
        if (!options)
            options = member(*at, "anyOf");
        if (options && options->is_array() && !options->empty()) {
            warn(walk, std::string(ONE_OF_FIRST));
            at = &options->front();
            continue;
        }
        return expand_type(*at, walk, depth);
    }
}

Document ExampleMaker::schema_example(const Document& schema)
{
    Walk measuring;
    if (expand(schema, measuring, 0)) {
        Walk making;
        making.making = true;
        // Making costs what measuring did, so it stays within the budget.
        if (auto example = expand(schema, making, 0))
            return std::move(*example);
    }
    m_warnings.add(std::string(TOO_LARGE));
    return Document();
}

std::string ExampleMaker::param_example(const Document& parameter)
{
    if (const Document* example = member(parameter, "example"))
        return scalar(*example);
    const Document* schema = member(parameter, "schema");
    return scalar(schema_example(schema ? *schema : parameter));
}

std::string ExampleMaker::media_example(const Document& media)
{
    if (const Document* example = member(media, "example"))
        return body_text(*example);
    const Document* examples = member(media, "examples");
    if (examples && examples->is_object() && !examples->empty()) {
        if (const Document* value = member(examples->front(), "value"))
            return body_text(*value);
    }
    if (const Document* schema = member(media, "schema"))
        return body_text(schema_example(*schema));
    return {};
}

model::KeyValues schema_fields(const Document* schema, const Document& document)
{
    model::KeyValues fields;
    if (!schema)
        return fields;
    const Document* properties = member(follow_ref(*schema, document), "properties");
    if (!properties || !properties->is_object())
        return fields;
    for (auto it = properties->begin(); it != properties->end(); ++it)
        fields.push_back({ it.key(), {}, true });
    return fields;
}

}
