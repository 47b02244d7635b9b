/*
 * Checks how example values are made from an OpenAPI document: ExampleMaker follows references and
 * schema rules to one value, and param_example and media_example give such a value as text.
 * Smaller helpers for form fields, path templates, scalars and variables are checked as well. A
 * maker works with one document and a Warnings object that adds to an ImportReport, so the tests
 * create report, warnings and maker in that order. Several tests ask one maker for many examples,
 * because what it remembers, and the warnings it has given, must not change later answers.
 */
#include "importers/openapi_examples_internal.h"

#include "importers/openapi_support_internal.h"
#include "reference_graph.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quoll::openapi {
namespace {

using importer::to_compact_json;

using importer::ImportReport;

// A document with the schemas the cases refer to.
static const Document COMPONENTS = Document::parse(R"({
  "components": {"schemas": {
    "Node": {"type": "object", "properties": {"value": {"type": "integer"}, "next": {"$ref": "#/components/schemas/Node"}}},
    "A": {"properties": {"b": {"$ref": "#/components/schemas/B"}}},
    "B": {"properties": {"a": {"$ref": "#/components/schemas/A"}, "n": {"type": "number"}}},
    "Id": {"type": "object", "properties": {"id": {"type": "string"}, "kind": {"enum": ["base"]}}},
    "Named": {"type": "object", "properties": {"id": {"type": "integer"}, "name": {"type": "string"}}},
    "a/b": {"type": "boolean"},
    "m~n": {"type": "integer"}
  }},
  "list": [{"type": "string"}, {"example": "second"}]
})");

struct Case {
    const char* name;
    const char* schema;
    const char* example; // compact JSON
    // Compared as a whole list, so an empty one demands that the row gives no warning at all.
    std::vector<std::string> warnings;
};

// Precedence as the rows show it: "$ref" beats "example", which beats "default", which beats
// "enum". An "example" counts by being there, even as null, whereas an empty "enum" is passed over
// in favour of the type.
TEST(OpenApiExamples, TheFirstRuleThatAppliesGivesTheExample)
{
    // In the cycle row, A expands b to B, and B's a leads to A again, which is still being
    // expanded, so it becomes null: {"b":{"a":null,"n":0}}. In the allOf row, Id gives id "string"
    // and kind "base", then Named replaces id with 0 and adds name, and the plain string has no
    // keys to add.
    const Case cases[] = {
        { "a reference to itself is cut off the second time, silently", R"({"$ref":"#/components/schemas/Node"})",
            R"({"next":null,"value":0})", {} },
        { "a cycle through two schemas ends at the repeat", R"({"$ref":"#/components/schemas/A"})",
            R"({"b":{"a":null,"n":0}})", {} },
        { "a reference into another file is left empty", R"({"$ref":"other.yaml#/Pet"})", "null",
            { "could not resolve $ref 'other.yaml#/Pet' — left empty" } },
        { "a local reference that names nothing is left empty", R"({"$ref":"#/components/schemas/Missing"})", "null",
            { "could not resolve $ref '#/components/schemas/Missing' — left empty" } },
        { "escaped pointer tokens", R"({"properties":{"x":{"$ref":"#/components/schemas/a~1b"},"y":{"$ref":"#/components/schemas/m~0n"}}})",
            R"({"x":false,"y":0})", {} },
        { "pointer into a list", R"({"$ref":"#/list/1"})", R"("second")", {} },
        { "a list index with a leading zero names nothing", R"({"$ref":"#/list/01"})", "null",
            { "could not resolve $ref '#/list/01' — left empty" } },
        { "$ref beats example", R"({"$ref":"#/components/schemas/a~1b","example":"no"})", "false", {} },
        { "example, even null, beats default", R"({"example":null,"default":3,"type":"integer"})", "null", {} },
        { "default beats enum", R"({"default":"d","enum":["e"]})", R"("d")", {} },
        { "the first of enum", R"({"enum":["asc","desc"],"type":"string"})", R"("asc")", {} },
        { "an empty enum falls to the type", R"({"enum":[],"type":"boolean"})", "false", {} },
        { "allOf merges objects, a later key wins, other results dropped",
            R"({"allOf":[{"$ref":"#/components/schemas/Id"},{"$ref":"#/components/schemas/Named"},{"type":"string"}]})",
            R"({"id":0,"kind":"base","name":"string"})", {} },
        { "allOf of nothing that is an object", R"({"allOf":[{"type":"string"}]})", "{}", {} },
        { "oneOf takes the first option and anyOf is not looked at",
            R"({"oneOf":[{"type":"integer"},{"type":"string"}],"anyOf":[{"type":"boolean"}]})", "0",
            { "oneOf/anyOf schema — imported using the first option" } },
        { "anyOf without oneOf", R"({"anyOf":[{"type":"boolean"}]})", "false",
            { "oneOf/anyOf schema — imported using the first option" } },
        { "a oneOf that is no list hides anyOf", R"({"oneOf":{},"anyOf":[{"type":"boolean"}],"type":"string"})",
            R"("string")", {} },
        { "a type list skips null", R"({"type":["null","string"]})", R"("string")", {} },
        { "only null in a type list is no type", R"({"type":["null"]})", "{}", {} },
        { "format does not change a string", R"({"type":"string","format":"date-time"})", R"("string")", {} },
        { "an array of its items", R"({"type":"array","items":{"type":"integer"}})", "[0]", {} },
        { "an array without items", R"({"type":"array"})", "[null]", {} },
        { "an unknown type", R"({"type":"file"})", "null", {} },
        { "properties that are no object", R"({"type":"object","properties":[1]})", "{}", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each row, so neither warnings nor remembered schemas carry over to the next.
        ImportReport report;
        Warnings warnings(report);
        ExampleMaker maker(COMPONENTS, warnings);
        // The schema is parsed on its own, but its references are looked up in COMPONENTS, the
        // document the maker was given.
        EXPECT_EQ(importer::to_compact_json(maker.schema_example(Document::parse(c.schema))), c.example);
        EXPECT_EQ(report.warnings, c.warnings);
    }
}

TEST(OpenApiExamples, ParametersAndBodiesBecomeText)
{
    struct TextCase {
        const char* name;
        const char* object;
        bool parameter; // else a media type
        const char* text;
    };
    // Text comes out without quotes and null as nothing. A list in a parameter stays on one line,
    // while an object in a body is indented by two spaces. Entries of "examples" are taken in key
    // order, so "a" is used although "b" is written first.
    const TextCase cases[] = {
        { "a parameter's example true", R"({"in":"query","example":true,"schema":{"type":"string"}})", true, "true" },
        { "a parameter schema's enum", R"({"in":"query","schema":{"type":"string","enum":["asc","desc"]}})", true, "asc" },
        { "a Swagger 2 parameter keeps its type itself", R"({"in":"query","type":"integer"})", true, "0" },
        { "a list parameter is compact JSON", R"({"in":"query","example":[1,{"b":2,"a":1}]})", true, R"([1,{"a":1,"b":2}])" },
        { "a null example is empty", R"({"in":"query","example":null})", true, "" },
        { "an object body is indented with sorted keys",
            R"({"schema":{"type":"object","properties":{"name":{"type":"string"},"age":{"type":"integer"}}}})", false,
            "{\n  \"age\": 0,\n  \"name\": \"string\"\n}" },
        { "a media example beats examples", R"({"example":"as is","examples":{"a":{"value":1}}})", false, "as is" },
        { "the first examples entry by key", R"({"examples":{"b":{"value":2},"a":{"value":{"x":[]}}}})", false,
            "{\n  \"x\": []\n}" },
        { "an examples entry without value falls to the schema", R"({"examples":{"a":{"summary":"s"}},"schema":{"type":"boolean"}})",
            false, "false" },
        { "nothing at all", R"({})", false, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImportReport report;
        Warnings warnings(report);
        ExampleMaker maker(COMPONENTS, warnings);
        Document object = Document::parse(c.object);
        EXPECT_EQ(c.parameter ? maker.param_example(object) : maker.media_example(object), c.text);
    }
}

TEST(OpenApiExamples, FormFieldsAreThePropertyNamesOneReferenceDeep)
{
    // Flattens the fields into one string such as "id=;name=;". A value would follow the equals
    // sign and a disabled field would show "(off)", so each expected text also says that the
    // fields are enabled and empty.
    auto keys = [](const model::KeyValues& fields) {
        std::string out;
        for (const auto& field : fields)
            out += field.key + "=" + field.value + (field.enabled ? ";" : "(off);");
        return out;
    };
    Document by_ref = Document::parse(R"({"$ref":"#/components/schemas/Named"})");
    EXPECT_EQ(keys(schema_fields(&by_ref, COMPONENTS)), "id=;name=;");
    // The type and format of a property play no part here: the binary "file" is listed by name
    // like "z", and in key order.
    Document inline_schema = Document::parse(R"({"properties":{"z":{},"file":{"type":"string","format":"binary"}}})");
    EXPECT_EQ(keys(schema_fields(&inline_schema, COMPONENTS)), "file=;z=;");
    // A missing schema, passed as a null pointer, and a schema without properties both give no
    // fields.
    EXPECT_TRUE(schema_fields(nullptr, COMPONENTS).empty());
    Document empty = Document::parse(R"({"type":"object"})");
    EXPECT_TRUE(schema_fields(&empty, COMPONENTS).empty());
}

TEST(OpenApiExamples, ReferenceGraphsTooLargeToExpandGiveNullAndOneWarning)
{
    const std::string too_large = "example too large to generate (over 50000 values or 100 levels deep) — left empty";
    for (bool back : { false, true }) {
        SCOPED_TRACE(back ? "with a cycle back to the top" : "without cycles");
        Document document = test::reference_graph(10, 6, back);
        ImportReport report;
        Warnings warnings(report);
        ExampleMaker maker(document, warnings);
        Document root = Document::parse(R"({"$ref":"#/components/schemas/S0_0"})");
        // Many operations sharing the same body: each gets the same answer.
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(maker.schema_example(root).is_null());
        EXPECT_EQ(report.warnings, std::vector<std::string> { too_large });

        // A part of the graph small enough still expands in full.
        Document small = maker.schema_example(Document::parse(R"({"$ref":"#/components/schemas/S4_0"})"));
        // With links back to the top, this part reaches the oversized graph again, so its contents
        // are checked only for the graph without them.
        if (!back) {
            EXPECT_EQ(small["p3"]["leaf"], "string");
            EXPECT_EQ(small.size(), 10u);
        }
    }
}

TEST(OpenApiExamples, AnExpansionThatRanOverDeepDownStillFitsAtTheTop)
{
    // "Big" (two chunks of 15,000 values) fits in one example on its own, but not twice:
    // the second copy in "Pair" runs over. Asked for alone afterwards, it must
    // still expand, since it starts with the whole budget.
    Document document = Document::parse(R"({"components":{"schemas":{
        "Big": {"properties": {"a": {"$ref": "#/components/schemas/Chunk"}, "b": {"$ref": "#/components/schemas/Chunk"}}},
        "Pair": {"properties": {"x": {"$ref": "#/components/schemas/Big"}, "y": {"$ref": "#/components/schemas/Big"}}}
    }}})");
    // One Chunk gives 15,000 values, so Big needs about 30,000 and Pair about 60,000, on either
    // side of the limit of 50,000.
    Document chunk = Document::object();
    for (int i = 0; i < 15000; ++i)
        chunk["properties"]["k" + std::to_string(i)]["type"] = "integer";
    document["components"]["schemas"]["Chunk"] = chunk;

    ImportReport report;
    Warnings warnings(report);
    ExampleMaker maker(document, warnings);
    // Pair has to be asked for first. Its second copy of Big runs over the limit, and if the maker
    // kept that failure as Big's own result, the next request would wrongly give null.
    EXPECT_TRUE(maker.schema_example(Document::parse(R"({"$ref":"#/components/schemas/Pair"})")).is_null());
    Document big = maker.schema_example(Document::parse(R"({"$ref":"#/components/schemas/Big"})"));
    ASSERT_TRUE(big.is_object());
    EXPECT_EQ(big["b"].size(), 15000u);
    // The one warning belongs to Pair; Big expands in full and adds none.
    EXPECT_EQ(report.warnings.size(), 1u);
}

TEST(OpenApiExamples, ALongChainOfReferencesStopsAtTheDepthLimit)
{
    Document schemas = Document::object();
    // Far more than the 100 levels allowed but far fewer than 50,000 values, so it is the depth
    // that ends the expansion.
    constexpr int LENGTH = 5000;
    for (int i = 0; i < LENGTH; ++i)
        schemas["C" + std::to_string(i)]["properties"]["next"]["$ref"] = "#/components/schemas/C" + std::to_string(i + 1);
    schemas["C" + std::to_string(LENGTH)]["type"] = "string";
    Document document { { "components", { { "schemas", schemas } } } };
    ImportReport report;
    Warnings warnings(report);
    ExampleMaker maker(document, warnings);
    EXPECT_TRUE(maker.schema_example(Document::parse(R"({"$ref":"#/components/schemas/C0"})")).is_null());
    EXPECT_EQ(report.warnings.size(), 1u);
    // C4998 is two steps from the end: its next is C4999, whose next is C5000, the plain string.
    // The same maker answers, so giving up on C0 must not affect a short chain asked for later.
    Document near_end = maker.schema_example(Document::parse(R"({"$ref":"#/components/schemas/C4998"})"));
    EXPECT_EQ(near_end["next"]["next"], "string");
}

TEST(OpenApiExamples, WhatIsRememberedBetweenExamplesNeverChangesAnExample)
{
    // Cycles, shared schemas and a schema reached both inside and outside a
    // cycle: each example must be what a maker that remembers nothing gives,
    // in whatever order the examples are asked for.
    Document document = COMPONENTS;
    auto& schemas = document["components"]["schemas"];
    schemas["C"] = Document::parse(R"({"properties":{"b":{"$ref":"#/components/schemas/B"},"n":{"$ref":"#/components/schemas/Node"}}})");
    // C brings "b" as {"a":{"b":null},"n":0} together with "n", and A brings "b" as
    // {"a":null,"n":0}. The merge replaces "b" as a whole and does not join the two.
    schemas["D"] = Document::parse(R"({"allOf":[{"$ref":"#/components/schemas/C"},{"$ref":"#/components/schemas/A"}]})");
    schemas["E"] = Document::parse(R"({"type":"array","items":{"oneOf":[{"$ref":"#/components/schemas/D"}]}})");
    std::vector<std::string> roots { "A", "B", "C", "D", "E", "Node", "Id" };
    std::vector<std::string> alone;
    for (const auto& root : roots) {
        ImportReport report;
        Warnings warnings(report);
        // One maker for each root, with nothing remembered, gives the answers that the shared
        // maker is measured against.
        ExampleMaker fresh(document, warnings);
        alone.push_back(to_compact_json(fresh.schema_example({ { "$ref", "#/components/schemas/" + root } })));
    }
    // Both orders are needed because what is remembered depends on what was asked first. Inside A,
    // B comes out as {"a":null,"n":0}, since A is still open; asked for alone, B is
    // {"a":{"b":null},"n":0}. Remembering the first form as B's own would give a wrong answer when
    // A is asked for before B.
    for (bool reversed : { false, true }) {
        SCOPED_TRACE(reversed ? "reversed" : "in order");
        ImportReport report;
        Warnings warnings(report);
        ExampleMaker shared(document, warnings);
        for (size_t k = 0; k < roots.size(); ++k) {
            size_t i = reversed ? roots.size() - 1 - k : k;
            SCOPED_TRACE(roots[i]);
            EXPECT_EQ(to_compact_json(shared.schema_example({ { "$ref", "#/components/schemas/" + roots[i] } })), alone[i]);
        }
    }
    // The later member of "allOf" replaces "b": A's own expansion, where B's "a" is the cut-off repeat.
    EXPECT_EQ(alone[3], R"({"b":{"a":null,"n":0},"n":{"next":null,"value":0}})") << "D";
}

TEST(OpenApiSupport, PathTemplatesBecomeVariableReferences)
{
    struct TemplateCase {
        const char* text;
        const char* rewritten;
        std::vector<std::string> names;
    };
    // Names are listed in order with repeats kept, so "/{a}/{a}" lists a twice. An opening brace
    // that is never closed takes the rest of the text as its name, as in "/open/{rest". Where no
    // name follows, as in "/last{" and "{}", the text stays as it was and no name is listed.
    const TemplateCase cases[] = {
        { "/pets/{petId}/toys/{toyId}", "/pets/{{petId}}/toys/{{toyId}}", { "petId", "toyId" } },
        { "https://{region}.api.local/{version}", "https://{{region}}.api.local/{{version}}", { "region", "version" } },
        { "/{a}/{a}", "/{{a}}/{{a}}", { "a", "a" } },
        { "/open/{rest", "/open/{{rest}}", { "rest" } },
        { "/last{", "/last{", {} },
        { "/empty/{}/x", "/empty/{}/x", {} },
        { "/plain", "/plain", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Template out = templatize(c.text);
        EXPECT_EQ(out.text, c.rewritten);
        EXPECT_EQ(out.names, c.names);
    }
}

TEST(OpenApiSupport, ScalarsDedupAndVariables)
{
    // A null alone becomes empty text, but inside an object it is written out as null, as the
    // compact JSON case shows.
    EXPECT_EQ(scalar(Document()), "");
    EXPECT_EQ(scalar(Document(false)), "false");
    EXPECT_EQ(scalar(Document(2.5)), "2.5");
    EXPECT_EQ(scalar(Document(-7)), "-7");
    EXPECT_EQ(scalar(Document("x")), "x");
    EXPECT_EQ(scalar(Document::parse(R"({"b":[1],"a":null})")), R"({"a":null,"b":[1]})");
    // The first occurrence keeps its place: of b, a, b, c, a the second b and the second a are
    // dropped.
    EXPECT_EQ(dedup({ "b", "a", "b", "c", "a" }), (std::vector<std::string> { "b", "a", "c" }));

    store::Variable v = var("region", "eu");
    // Compares all six values, so a change to the flags that var fills in fails here as well.
    EXPECT_EQ(v, (store::Variable { "region", "eu", true, false, false, "" }));
}

}
}
