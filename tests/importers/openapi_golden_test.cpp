// The public OpenAPI example documents imported through the command's path
// (read, parse, detect, import) and compared, file by file, with the trees
// and warnings kept in openapi_golden/. A document written both as JSON and
// as YAML must give the same tree. Request ids are random and are left out.
//
// QUOLL_UPDATE_GOLDEN=1 rewrites the golden files from what the import gives;
// the changes then need reading before they are committed.

#include "import_fixture.h"
#include "importers/import_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

namespace quoll::importer {
namespace {

namespace fs = std::filesystem;

static const std::string SOURCE_DIR = QUOLL_SOURCE_DIR;
static const std::string EXAMPLES = SOURCE_DIR + "/tests/peers/node_modules/@readme/oas-examples/";
static const std::string GOLDEN = SOURCE_DIR + "/tests/importers/openapi_golden/";

class OpenApiGolden : public test::ImportTest {
protected:
    // The report and every file of the imported top folder, as JSON.
    nlohmann::json imported(const std::string& document, const std::string& into)
    {
        fs::path target = m_scratch.folder("workspace/" + into);
        auto outcome = import_file({ m_root, target, EXAMPLES + document }, {}, access());
        EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().message());
        if (!outcome)
            return {};
        EXPECT_EQ(outcome->kind, ImportKind::OpenApi);
        nlohmann::json out;
        out["report"] = nlohmann::json::parse(codec::to_json_compact(outcome->report));
        nlohmann::json& files = out["files"] = nlohmann::json::object();
        for (const auto& relative : test::tree_of(target)) {
            fs::path path = target / relative;
            if (relative.ends_with("/")) {
                files[relative] = nullptr;
            } else if (relative.ends_with(".request.yaml")) {
                auto request = read<store::StoredRequest>(path);
                EXPECT_EQ(request.id.size(), 36u) << relative;
                request.id.clear();
                files[relative] = nlohmann::json::parse(codec::to_json_compact(request));
            } else {
                files[relative] = nlohmann::json::parse(codec::to_json_compact(store::read_folder_settings(path.parent_path())));
            }
        }
        return out;
    }

    void expect_golden(const nlohmann::json& actual, const std::string& name)
    {
        fs::path file = GOLDEN + name + ".json";
        std::string text = actual.dump(2) + "\n";
        if (std::getenv("QUOLL_UPDATE_GOLDEN")) {
            std::ofstream(file, std::ios::binary) << text;
            return;
        }
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_EQ(text, test::read_file_text(file)) << "the import of " << name << " differs from " << file;
    }
};

TEST_F(OpenApiGolden, ExampleDocumentsImportToTheirGoldenTrees)
{
    struct Case {
        const char* golden;
        std::vector<std::string> documents; // the same API in each
    };
    const Case cases[] = {
        { "petstore-2.0", { "2.0/json/petstore.json", "2.0/yaml/petstore.yaml" } },
        { "petstore-3.0", { "3.0/json/petstore.json", "3.0/yaml/petstore.yaml" } },
        { "petstore-3.1", { "3.1/json/petstore.json", "3.1/yaml/petstore.yaml" } },
        { "server-variables", { "3.0/json/server-variables.json", "3.0/yaml/server-variables.yaml" } },
        { "security", { "3.0/json/security.json" } },
        { "security-3.1", { "3.1/json/security.json" } },
        { "parameters-cookies", { "3.0/json/parameters-cookies.json" } },
        { "form-data", { "3.0/json/form-data.json" } },
        { "file-uploads", { "3.0/json/file-uploads.json" } },
        { "polymorphism", { "3.0/json/polymorphism.json" } },
        { "circular", { "3.0/json/circular.json" } },
        { "schema-circular-3.0", { "3.0/json/schema-circular.json" } },
        { "schema-circular-2.0", { "2.0/json/schema-circular.json", "2.0/yaml/schema-circular.yaml" } },
    };
    int folder = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        nlohmann::json first;
        for (const auto& document : c.documents) {
            SCOPED_TRACE(document);
            nlohmann::json tree = imported(document, std::to_string(folder++));
            if (first.is_null()) {
                first = tree;
                expect_golden(tree, c.golden);
            } else {
                EXPECT_EQ(tree.dump(2), first.dump(2)) << "the YAML form imports differently";
            }
        }
    }
}

}
}
