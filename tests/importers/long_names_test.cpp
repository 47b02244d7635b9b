// Documents whose names are longer than a file name may be, as real public
// API descriptions have them: every importer writes them under cut names,
// ends, and what it wrote lists with the command line's `ls`.

#include "cli/quoll_process.h"
#include "import_fixture.h"
#include "importers/import_file.h"
#include "store/ops/environment_ops.h"
#include "store/ops/names.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace quoll::importer {
namespace {

namespace fs = std::filesystem;

// `length` characters of words, like a long operation summary.
std::string words(std::string_view word, size_t length)
{
    // Adds whole words until the length is reached, then cuts. For "Retrieve" and 600, each step
    // adds 9 characters, 67 steps give 603, and the last three are dropped.
    std::string out;
    while (out.size() < length)
        out += std::string(word) + " ";
    out.resize(length);
    return out;
}

// All three names are well over the 255 bytes that common Linux file systems allow for one file
// name.
const std::string REQUEST_NAME = words("Retrieve", 600);
// 300 is a multiple of the six characters in "Group ", so this name ends in a space, while the
// other two end in the middle of a word.
const std::string FOLDER_NAME = words("Group", 300);
const std::string TOP_NAME = words("Service", 300);

class LongNames : public test::ImportTest {
protected:
    void SetUp() override
    {
        test::ImportTest::SetUp();
        // Goes through the scratch folder, so "workspace/" is the same folder as m_root.
        write("workspace/quoll.workspace.yaml", "name: Long names\n");
    }

    // Goes through a real file, as a user's import does. It is written to exports/, next to the
    // workspace and not in it, so the source can never be mistaken for something the import wrote.
    std::expected<ImportOutcome, ImportError> import(const std::string& file_name, const nlohmann::json& document)
    {
        fs::path file = write("exports/" + file_name, document.dump());
        return import_file({ m_root, m_root, file.string() }, {}, access());
    }

    // The name and path of every request `quoll ls --json` lists.
    std::vector<std::pair<std::string, std::string>> listed()
    {
        // Asks the command line instead of the importer's own report, so a file that was written
        // but cannot be listed shows up as a missing request.
        auto result = test::run_quoll({ "ls", "--json", "-w", m_root.string() }, m_scratch.folder("data"));
        EXPECT_EQ(result.status, 0) << result.err;
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& request : nlohmann::json::parse(result.out, nullptr, false))
            out.emplace_back(request.value("name", ""), request.value("path", ""));
        return out;
    }
};

TEST_F(LongNames, CollectionsAndApiDocumentsImportUnderCutNamesAndList)
{
    using nlohmann::json;
    const std::string schema = "https://schema.getpostman.com/json/collection/v2.1.0/collection.json";
    struct Case {
        const char* name;
        std::string file_name;
        json document;
    };
    // Both documents lead to the same result: three requests with one name, two of them in a
    // folder and one at the top. In the OpenAPI document the tag makes the folder, and /b has no
    // tag. The two in the folder would share one cut file name if the importer did not tell them
    // apart.
    const Case cases[] = {
        { "OpenAPI", "api.json",
            json { { "openapi", "3.0.0" }, { "info", { { "title", TOP_NAME } } },
                { "servers", json::array({ { { "url", "http://127.0.0.1:1" } } }) },
                { "paths",
                    { { "/a", { { "get", { { "summary", REQUEST_NAME }, { "tags", json::array({ FOLDER_NAME }) } } },
                                  { "post", { { "summary", REQUEST_NAME }, { "tags", json::array({ FOLDER_NAME }) } } } } },
                        { "/b", { { "get", { { "summary", REQUEST_NAME } } } } } } } } },
        { "Postman collection", "collection.json",
            json { { "info", { { "name", TOP_NAME }, { "schema", schema } } },
                { "item",
                    json::array({ { { "name", REQUEST_NAME }, { "request", "http://127.0.0.1:1/b" } },
                        { { "name", FOLDER_NAME },
                            { "item",
                                json::array({ { { "name", REQUEST_NAME }, { "request", "http://127.0.0.1:1/a" } },
                                    { { "name", REQUEST_NAME }, { "request", "http://127.0.0.1:1/a" } } }) } } }) } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both rounds use the same top name, so the folder of the first must go before the second,
        // or its three requests would be listed as well. Nothing is there the first time, which
        // remove_all accepts.
        fs::remove_all(m_root / store::sanitize_name(TOP_NAME));
        auto outcome = import(c.file_name, c.document);
        ASSERT_TRUE(outcome) << outcome.error().message();
        // The report carries the full name; the cut applies to names on disk.
        EXPECT_EQ(outcome->report.name, TOP_NAME);
        EXPECT_EQ(outcome->report.requests, 3u);
        EXPECT_EQ(outcome->report.folders, 1u);

        auto requests = listed();
        ASSERT_EQ(requests.size(), 3u);
        std::set<std::string> paths;
        for (const auto& [name, path] : requests) {
            // All 600 characters come back in the listing, so the name must have been stored
            // inside the request's file and not taken from its file name.
            EXPECT_EQ(name, REQUEST_NAME);
            EXPECT_TRUE(path.starts_with(store::sanitize_name(TOP_NAME) + "/")) << path;
            paths.insert(path);
        }
        EXPECT_EQ(paths.size(), 3u) << "each request has a file of its own";
        EXPECT_TRUE(fs::is_directory(m_root / store::sanitize_name(TOP_NAME) / store::sanitize_name(FOLDER_NAME)));
    }
}

TEST_F(LongNames, EnvironmentsImportUnderCutNamesAndNeverReplaceEachOther)
{
    // One name is imported three times, twice as a Postman environment and once as an
    // OpenCollection one, so the numbering has to work across both importers.
    const std::string name = words("Staging", 300);
    auto postman = import("environment.json", { { "name", name }, { "values", nlohmann::json::array({ { { "key", "a" }, { "value", "1" } } }) } });
    ASSERT_TRUE(postman) << postman.error().message();
    auto again = import("environment.json", { { "name", name }, { "values", nlohmann::json::array() } });
    ASSERT_TRUE(again) << again.error().message();
    // The warning quotes both names uncut, with the number added after the full 300 characters.
    EXPECT_EQ(again->report.warnings, (std::vector<std::string> { "environment '" + name + "' already exists — imported as '" + name + " (2)'" }));
    auto opencollection = import("dev.json", { { "name", name }, { "variables", nlohmann::json::array() } });
    ASSERT_TRUE(opencollection) << opencollection.error().message();
    EXPECT_EQ(opencollection->kind, ImportKind::OpenCollectionEnvironment);

    auto files = test::tree_of(store::environments_dir(m_root));
    ASSERT_EQ(files.size(), 3u);
    // The first environment has one variable and the later two have none, so a count of 1 shows
    // that it was not replaced.
    EXPECT_EQ(read<store::Environment>(store::environment_file(m_root, name)).variables.size(), 1u);
    // These names differ from the first only after 300 characters, beyond what a file name can
    // hold. Cutting must still keep them apart, or this would read the first environment.
    EXPECT_EQ(read<store::Environment>(store::environment_file(m_root, name + " (2)")).name, name + " (2)");
    EXPECT_EQ(read<store::Environment>(store::environment_file(m_root, name + " (3)")).name, name + " (3)");
}

}
}
