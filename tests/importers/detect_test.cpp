/*
 * Checks the steps that come before anything is converted: read_import_file and file_name_of
 * supply the text and the name of a file, parse_document turns the text into a document, and
 * detect_kind tells from its shape and the file name which kind of import it is. Most cases sit in
 * tables that pair an input with the exact result or error text, so a reworded message fails here.
 * The reading test is the one that touches the disk, in a temporary folder of its own.
 */
#include "importers/detect.h"

#include "codec/codec.h"

#include "importers/document.h"
#include "importers/import_file.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace quoll::importer {
namespace {

namespace fs = std::filesystem;

// Gives the message of a parse that has to fail. EXPECT_FALSE records an unexpected success, with
// the parsed document in the output, but does not end the function, so the return line must handle
// that outcome too and must not ask a successful result for its error.
static std::string parse_error(std::string_view text)
{
    auto document = parse_document(text);
    EXPECT_FALSE(document) << "parsed: " << (document ? document->dump() : "");
    return document ? std::string() : document.error().message();
}

TEST(ParseDocument, InputsThatAreNoDocumentFailWithTheReadersText)
{
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // Empty text and text of comments only both hold no value and end in the same message. A
    // second YAML document is refused rather than silently dropped.
    const Case cases[] = {
        { "empty file", "", "not a Postman collection: not valid JSON or YAML: EOF while parsing a value" },
        { "comments only", "# nothing\n", "not a Postman collection: not valid JSON or YAML: EOF while parsing a value" },
        { "two YAML documents", "a: 1\n---\nb: 2\n",
            "not a Postman collection: not valid JSON or YAML: deserializing from YAML containing more than one "
            "document is not supported" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_error(c.text), c.expected);
    }
    // A lone bracket is neither; the YAML reader's own words follow the fixed prefix.
    EXPECT_TRUE(parse_error("[").starts_with("not a Postman collection: not valid JSON or YAML: "));
}

TEST(ParseDocument, YamlScalarsAreTypedByTheirLookAndKeysSorted)
{
    // Quotes keep "quoted 5" as text while the bare 5 becomes a number, ~ becomes null, and the
    // number 200 used as a key becomes the text "200". Keys come out sorted, so "200" leads
    // although zeta was written first.
    auto document = parse_document("zeta: 'quoted 5'\nalpha: 5\nflag: true\nnothing: ~\nratio: 1.5\n200: ok\nname: Pets\n");
    ASSERT_TRUE(document) << document.error().message();
    EXPECT_EQ(to_compact_json(*document),
        R"({"200":"ok","alpha":5,"flag":true,"name":"Pets","nothing":null,"ratio":1.5,"zeta":"quoted 5"})");

    // JSON gets the same sorting, in nested objects too. 18446744073709551615 is the largest
    // unsigned 64-bit integer and must come back digit for digit, which a detour through a double
    // would not manage.
    auto json = parse_document(R"({"b": [1, -2, 18446744073709551615], "a": {"z": null, "y": "é"}})");
    ASSERT_TRUE(json) << json.error().message();
    EXPECT_EQ(to_compact_json(*json), R"({"a":{"y":"é","z":null},"b":[1,-2,18446744073709551615]})");
}

// A number with no finite double has no JSON form: written back as JSON (as
// the Postman importers get it) it would silently become null, so it stays
// the text it was written as.
TEST(ParseDocument, NumbersBeyondTheDoubleRangeKeepTheirWrittenText)
{
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // 1e400 and -1E+400 lie beyond the largest double, about 1.8e308, and keep their spelling,
    // capital E and plus sign included. 1e-400 is too small rather than too large: it rounds to
    // 0.0, which is finite, so it stays a number.
    const Case cases[] = {
        { "JSON", R"({"big": 1e400, "small": -1E+400, "tiny": 1e-400, "max": 1.7976931348623157e308})",
            R"({"big":"1e400","max":1.7976931348623157e+308,"small":"-1E+400","tiny":0.0})" },
        { "YAML", "inf: .inf\nminus: -.Inf\nnan: .NaN\nbig: 1e400\nlist: [.inf, 2.5]\n",
            R"({"big":"1e400","inf":".inf","list":[".inf",2.5],"minus":"-.Inf","nan":".NaN"})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = parse_document(c.text);
        ASSERT_TRUE(document) << document.error().message();
        std::string compact = to_compact_json(*document);
        EXPECT_EQ(compact, c.expected);
        // Reading the compact text back must give an equal document; a value that had turned into
        // null on the way out would differ here.
        auto again = parse_json_document(compact);
        ASSERT_TRUE(again) << again.error().message();
        EXPECT_EQ(*again, *document);
    }
}

TEST(ParseDocument, NestingAndAliasExpansionAreBounded)
{
    // The reader's recursion limit has to end this with an ordinary error; following 5000 open
    // brackets without a bound could use up the call stack.
    std::string deep_json = std::string(5000, '[') + std::string(5000, ']');
    EXPECT_TRUE(parse_error(deep_json).starts_with("not a Postman collection: not valid JSON or YAML: recursion limit"))
        << parse_error(deep_json);

    // Each level doubles the expansion: ten levels of ten aliases would be ten billion nodes.
    std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    // Builds the lists b to k, each holding ten aliases of the list before it, as in "b: &b [*a,
    // *a, ...]". Written out in full, k would hold 10^10 copies of a, from a text of about half a
    // kilobyte.
    for (char level = 'b'; level <= 'k'; ++level) {
        std::string previous(1, static_cast<char>(level - 1));
        laughs += std::string(1, level) + ": &" + level + " [";
        for (int i = 0; i < 10; ++i)
            laughs += (i ? ", *" : "*") + previous;
        laughs += "]\n";
    }
    EXPECT_EQ(parse_error(laughs).find("alias expansion limit exceeded") != std::string::npos, true)
        << parse_error(laughs);
}

// The shapes overlap, so the order of the checks matters: an OpenAPI document wins over 'item',
// the OpenCollection marker wins over 'item', and 'item' wins over 'values'. A name with a
// variables list is an OpenCollection environment only if none of 'items', 'requests' or 'order'
// stands beside it.
TEST(DetectKind, TheFirstMatchingShapeDecides)
{
    constexpr std::string_view NOT_EXPORT = "not a Postman export: expected an OpenAPI/Swagger spec, a Postman "
                                            "collection ('item' array), a Postman environment ('values' array), or an "
                                            "OpenCollection collection/request/environment";
    struct Case {
        const char* name;
        std::string json;
        // A meta name in any letter case makes even a document with an 'item' list an
        // OpenCollection one, but it does not rescue a document whose top level is a list.
        std::string file_name;
        std::string expected; // the kind's text, or the error text
    };
    // An OpenAPI or Swagger document needs a version that is text and a 'paths' key, whose value
    // may be null. 'item' counts only as a list, so {"item":{},"values":[]} is an environment.
    const Case cases[] = {
        { "openapi with null paths", R"({"openapi":"3.0.0","paths":null})", "api.json", "openapi" },
        { "swagger", R"({"swagger":"2.0","paths":{}})", "api.json", "openapi" },
        { "openapi without paths", R"({"openapi":"3.0.0"})", "api.json", std::string(NOT_EXPORT) },
        { "numeric openapi", R"({"openapi":3,"paths":{}})", "api.json", std::string(NOT_EXPORT) },
        { "collection", R"({"item":[]})", "c.json", "collection" },
        { "item and values", R"({"item":[],"values":[]})", "c.json", "collection" },
        { "environment", R"({"values":[]})", "e.json", "environment" },
        { "item that is no list", R"({"item":{},"values":[]})", "e.json", "environment" },
        { "openapi beats item", R"({"openapi":"3.1.0","paths":{},"item":[]})", "c.json", "openapi" },
        { "opencollection marker", R"({"opencollection":"1.0.0","item":[]})", "c.yml", "opencollection" },
        { "meta file name", R"({"item":[]})", "OpenCollection.YAML", "opencollection" },
        { "request block", R"({"http":{"url":"x"}})", "r.yml", "opencollection" },
        { "folder beside a block", R"({"info":{"type":"folder"},"http":{}})", "f.yml", "opencollection" },
        { "items beside info", R"({"items":[],"info":{}})", "c.yml", "opencollection" },
        { "opencollection environment", R"({"name":"dev","variables":[]})", "dev.yml", "opencollection-environment" },
        { "environment with items", R"({"name":"dev","variables":[],"items":null})", "dev.yml", std::string(NOT_EXPORT) },
        // The old Postman collection format also has a text name and a variables list.
        { "old-format Postman collection", R"({"id":"c1","name":"Old API","order":["r1"],"folders":[],"variables":[],
            "requests":[{"id":"r1","name":"Ping","method":"GET","url":"https://h/ping"}]})", "old.json", std::string(NOT_EXPORT) },
        { "old-format collection with requests only", R"({"name":"Old","variables":[],"requests":[]})", "old.json", std::string(NOT_EXPORT) },
        { "old-format collection with an order only", R"({"name":"Old","variables":[],"order":[]})", "old.json", std::string(NOT_EXPORT) },
        { "top-level list", R"([{"item":[]}])", "opencollection.yml", std::string(NOT_EXPORT) },
        { "empty object", "{}", "data.json", std::string(NOT_EXPORT) },
        { "text", R"("item")", "c.json", std::string(NOT_EXPORT) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = parse_document(c.json);
        ASSERT_TRUE(document) << document.error().message();
        auto kind = detect_kind(*document, c.file_name);
        // One column holds either outcome. Writing the kind through the codec also pins its text
        // form, such as "opencollection-environment".
        std::string got = kind ? codec::write_value(*kind).get<std::string>() : kind.error().message();
        EXPECT_EQ(got, c.expected);
    }
}

TEST(ReadImportFile, OnlyReadableUtf8RegularFilesAreRead)
{
    test::TempFolder scratch("quoll-import-read");
    auto good = scratch.write("good.json", "{\"item\":[]}");
    // The byte e9 is an accented e in Latin-1, but followed by a quote it is not valid UTF-8, so
    // this regular, readable file must still be refused.
    auto latin1 = scratch.write("latin1.json", "{\"name\":\"caf\xe9\"}");
    auto folder = scratch.folder("folder");
    auto fifo = scratch.path() / "pipe.json";
    // Has to be an ASSERT: a missing file gives the same error as a pipe, so without the pipe its
    // case below would pass while testing nothing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto huge = scratch.path() / "huge.json";
    { std::ofstream(huge) << ' '; }
    // Sets the size one byte over the limit without writing that much data. The braces above close
    // the stream first, so its one byte is on disk before the size changes.
    fs::resize_file(huge, MAX_IMPORT_FILE_BYTES + 1);

    auto text = read_import_file(good.string());
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, "{\"item\":[]}");

    // A pipe would block the import for ever and a huge file exhaust memory;
    // each fails like any other unreadable file, naming the path as given.
    for (const std::string& path : { latin1.string(), folder.string(), fifo.string(), huge.string(),
             (scratch.path() / "missing.json").string(), std::string("relative/../missing.json") }) {
        SCOPED_TRACE(path);
        auto refused = read_import_file(path);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), "failed to read file '" + path + "'");
    }
}

TEST(ReadImportFile, TheFileNameIsTheLastComponentWhenItIsText)
{
    // Only what follows the last slash counts, with its letter case kept. A path that ends in a
    // slash and a name that is not valid UTF-8 both give an empty name.
    EXPECT_EQ(file_name_of("/tmp/exports/Opencollection.YAML"), "Opencollection.YAML");
    EXPECT_EQ(file_name_of("collection.json"), "collection.json");
    EXPECT_EQ(file_name_of("/tmp/exports/"), "");
    EXPECT_EQ(file_name_of("/tmp/caf\xe9.json"), "");
}

}
}
