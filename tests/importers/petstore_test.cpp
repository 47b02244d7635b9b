// Real collections: the Petstore documents of the public OpenAPI examples,
// turned into Postman 2.1 collections by the reference converter at test
// time, imported, and counted against what the Postman SDK reads from the
// same file.

#include "import_fixture.h"
#include "importers/import_file.h"
#include "support/process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quoll::importer {
namespace {

namespace fs = std::filesystem;

// The three constants are initialised in the order they are written, and the next two are built
// from this one, so it has to stay first.
static const std::string PETSTORE_SOURCE_DIR = QUOLL_SOURCE_DIR;
static const std::string PEER_SCRIPT = PETSTORE_SOURCE_DIR + "/tests/importers/postman_peer.js";
// The trailing slash is needed because document names are appended directly. The folder is an
// installed npm package, so the tests need the node modules of tests/peers in place.
static const std::string EXAMPLES = PETSTORE_SOURCE_DIR + "/tests/peers/node_modules/@readme/oas-examples/";

// Both helpers start node with the same peer script: convert produces a collection file and count
// reads that file back through the SDK, giving the importer an independent result to be measured
// against.
class Petstore : public test::ImportTest {
protected:
    // The converter's collection for `document`, written below the scratch folder.
    fs::path convert(const std::string& document)
    {
        auto result = test::run_command("node " + test::shell_quote(PEER_SCRIPT) + " convert "
            + test::shell_quote(EXAMPLES + document));
        // Not fatal, because gtest's ASSERT macros work only in functions returning void.
        EXPECT_EQ(result.status, 0) << "the converter failed on " << document;
        std::string name = document;
        // 2.0/json/petstore.json becomes 2.0-json-petstore.json, which keeps the file directly
        // under exports and the names of all documents distinct.
        std::replace(name.begin(), name.end(), '/', '-');
        return write("exports/" + name + ".postman.json", result.output);
    }

    nlohmann::json sdk_counts(const fs::path& collection)
    {
        auto result = test::run_command("node " + test::shell_quote(PEER_SCRIPT) + " count " + test::shell_quote(collection.string()));
        EXPECT_EQ(result.status, 0) << result.output;
        // The output of a failed run is not parsed, since an error message that isn't JSON would
        // throw.
        return result.status == 0 ? nlohmann::json::parse(result.output) : nlohmann::json();
    }
};

TEST_F(Petstore, EveryVersionImportsAsManyRequestsAndFoldersAsTheSdkReads)
{
    for (std::string document : { "2.0/json/petstore.json", "2.0/yaml/petstore.yaml", "3.0/json/petstore.json",
             "3.0/yaml/petstore.yaml", "3.1/json/petstore.json", "3.1/yaml/petstore.yaml" }) {
        SCOPED_TRACE(document);
        auto collection = convert(document);
        auto counts = sdk_counts(collection);
        // The first three characters are the version, so the JSON and YAML forms of 2.0 both name
        // workspace/2.0.
        auto target = m_scratch.folder("workspace/" + document.substr(0, 3));

        std::vector<std::pair<uint64_t, uint64_t>> calls;
        auto outcome = import_file({ m_root, target, collection.string() },
            [&](uint64_t done, uint64_t total) { calls.push_back({ done, total }); }, access());
        ASSERT_TRUE(outcome) << outcome.error().message();
        EXPECT_EQ(outcome->kind, ImportKind::Collection);
        EXPECT_EQ(outcome->report.name, "Swagger Petstore");
        EXPECT_EQ(outcome->report.requests, counts["requests"].get<uint64_t>());
        EXPECT_EQ(outcome->report.folders, counts["folders"].get<uint64_t>());
        EXPECT_EQ(outcome->report.variables, 1u);
        // Progress is reported once per request. The size is asserted first, then the loop checks
        // that done runs from 1 up to the total while the total stays constant.
        ASSERT_EQ(calls.size(), outcome->report.requests);
        for (size_t i = 0; i < calls.size(); ++i)
            EXPECT_EQ(calls[i], std::make_pair(uint64_t(i + 1), outcome->report.requests));
        // The converter writes the implicit grant of the pet operations, which cannot be run here.
        EXPECT_NE(std::find(outcome->report.warnings.begin(), outcome->report.warnings.end(),
                      "oauth2 grant 'implicit' not supported — set to No Auth"),
            outcome->report.warnings.end());

        size_t request_files = 0;
        // Adds 1 for each path with the request suffix and 0 for others, such as folders and
        // settings.yaml. The walk is recursive because requests lie in nested folders.
        for (const auto& entry : fs::recursive_directory_iterator(target / "Swagger Petstore"))
            request_files += entry.path().string().ends_with(".request.yaml");
        EXPECT_EQ(request_files, outcome->report.requests);
    }
}

TEST_F(Petstore, RequestsCarryTheirUrlAuthenticationAndBody)
{
    auto collection = convert("3.0/json/petstore.json");
    // The import runs without a progress callback, and the workspace root is itself the target
    // folder.
    auto outcome = import_file({ m_root, m_root, collection.string() }, {}, access());
    ASSERT_TRUE(outcome) << outcome.error().message();

    // The collection's variables end up in the settings of its top folder.
    auto top = read<store::FolderSettings>(m_root / "Swagger Petstore/settings.yaml");
    ASSERT_EQ(top.variables.size(), 1u);
    EXPECT_EQ(top.variables[0].key, "baseUrl");

    // The folder is named after the path segment {petId}, braces included, while the stored URL
    // writes the same parameter as :petId.
    auto by_id = read<store::StoredRequest>(m_root / "Swagger Petstore/pet/{petId}/find-pet-by-id.request.yaml");
    EXPECT_EQ(by_id.method + " " + by_id.url, "GET {{baseUrl}}/pet/:petId");
    EXPECT_EQ(codec::to_json_compact(by_id.auth), R"({"type":"apiKey","key":"api_key","value":"{{apiKey}}","location":"header"})");

    auto order = read<store::StoredRequest>(m_root / "Swagger Petstore/store/order/place-an-order-for-a-pet.request.yaml");
    EXPECT_EQ(order.method, "POST");
    // An operation without authentication of its own is stored as inheriting, not as none.
    EXPECT_TRUE(std::holds_alternative<model::InheritAuth>(order.auth));
    const auto* body = std::get_if<model::RawBody>(&order.body);
    // get_if gives null when the body is of another kind, so this must stop the test before the
    // pointer is used.
    ASSERT_TRUE(body);
    EXPECT_EQ(body->content_type, "application/json");
    EXPECT_TRUE(nlohmann::json::accept(body->content)) << body->content;
}

}
}
