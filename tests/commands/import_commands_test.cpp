/*
 * Runs the import command on files in a scratch folder and checks its refusals, its report, the
 * files it writes and the progress events it sends. Nothing is imported until the guard has been
 * given the workspace root, so tests set it before expecting more than the first refusal. The
 * recorder is put in as the event sink where events are examined. The last test calls the throttle
 * directly with a clock moved by hand, because timing a real import would depend on the machine.
 */
#include "commands/import_commands.h"

#include "command_fixture.h"
#include "commands/import_progress_internal.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace quoll::commands {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Three requests on two levels, one inside a folder, so the report must count 3 requests and 1
// folder. One prerequest and one test script sit on different requests.
constexpr std::string_view THREE_REQUESTS = R"({"info":{"name":"Three","schema":"https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},
    "item":[{"name":"One","request":"https://h/1","event":[{"listen":"prerequest","script":{"exec":["pm.environment.set('x', 1);"]}}]},
            {"name":"Folder","item":[{"name":"Two","request":"https://h/2"}]},
            {"name":"Three","request":"https://h/3","event":[{"listen":"test","script":{"exec":["pm.test('ok', () => {});"]}}]}]})";

class ImportCommand : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(test::secret_store_ready()) << "no private gnome-keyring could be started"; }

    // The file is taken as a string, not a path, so a test can pass an unusual spelling and
    // compare the error text with it.
    json arguments(const fs::path& root, const fs::path& target, const std::string& file)
    {
        return { { "workspaceRoot", root.string() }, { "targetDir", target.string() }, { "filePath", file } };
    }

    // Collects the payloads in sending order. A wrong event name is reported without stopping, so
    // the remaining events are still gathered.
    std::vector<json> progress_events()
    {
        std::vector<json> out;
        for (const auto& event : m_recorded.events()) {
            EXPECT_EQ(event.name, "import:progress");
            out.push_back(json::parse(event.payload));
        }
        return out;
    }

    test::TempFolder m_scratch { "quoll-import-command" };
    // Its initializer uses m_scratch, so it has to be declared after it.
    fs::path m_root = m_scratch.folder("workspace");
    test::CommandFixture m_app;
    test::RecordingEvents m_recorded;
};

TEST_F(ImportCommand, BothFoldersAreCheckedBeforeTheFileIsRead)
{
    auto environment = m_scratch.write("exports/env.json", R"({"name":"Dev","values":[]})");
    // The file does not exist, yet the answer is about the workspace: the guard comes before any
    // reading.
    EXPECT_EQ(m_app.error("import_file_auto", arguments(m_root, m_root, "/does/not/exist.json")), "no workspace is open");

    m_app.services().guard->set(m_root);
    auto outside = m_scratch.folder("elsewhere");
    struct Case {
        const char* name;
        json arguments;
    };
    // The relative target is refused even though the workspace folder has that very name. The
    // dotted path begins with the root's text but leads to its sibling, so comparing the raw text
    // alone would accept it.
    const Case cases[] = {
        { "root outside", arguments(outside, m_root, environment.string()) },
        { "target outside", arguments(m_root, outside, environment.string()) },
        { "relative target", arguments(m_root, "workspace", environment.string()) },
        { "dots leading out", arguments(m_root, m_root / "../elsewhere", environment.string()) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(m_app.error("import_file_auto", c.arguments), "path is outside the open workspace");
    }
    // The environment file itself is valid, so without the refusal an import would have written
    // here.
    EXPECT_FALSE(fs::exists(m_root / ".env"));
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(ImportCommand, FilesThatCannotBeImportedAnswerWithTheirText)
{
    m_app.services().guard->set(m_root);
    auto bracket = m_scratch.write("exports/bracket.json", "[");
    auto empty_object = m_scratch.write("exports/data.json", "{}");
    // In Latin-1 the byte e9 is a letter, but in UTF-8 it opens a longer sequence that the
    // following quote breaks. Such a file gives the same error as an unreadable one.
    auto latin1 = m_scratch.write("exports/latin1.json", "{\"name\":\"caf\xe9\"}");
    // The detour through ".." is kept on purpose: the error must repeat the path as it was given,
    // not a tidied form.
    std::string missing = (m_scratch.path() / "exports/../exports/missing.json").string();

    EXPECT_EQ(m_app.error("import_file_auto", arguments(m_root, m_root, missing)), "failed to read file '" + missing + "'");
    EXPECT_EQ(m_app.error("import_file_auto", arguments(m_root, m_root, latin1.string())),
        "failed to read file '" + latin1.string() + "'");
    // The parser's details follow the colon, so only the fixed beginning is compared.
    EXPECT_TRUE(m_app.error("import_file_auto", arguments(m_root, m_root, bracket.string()))
                    .starts_with("not a Postman collection: not valid JSON or YAML: "));
    // An empty object parses without trouble; it fails later because it has none of the shapes the
    // importer recognises.
    EXPECT_EQ(m_app.error("import_file_auto", arguments(m_root, m_root, empty_object.string())),
        "not a Postman export: expected an OpenAPI/Swagger spec, a Postman collection ('item' array), a Postman "
        "environment ('values' array), or an OpenCollection collection/request/environment");
    EXPECT_EQ(m_app.error("import_file_auto", json { { "workspaceRoot", m_root.string() }, { "filePath", "x" } }),
        "invalid args `targetDir` for command `import_file_auto`: command import_file_auto missing required key targetDir");
    EXPECT_TRUE(fs::is_empty(m_root));
}

TEST_F(ImportCommand, ACollectionIsImportedWithProgressAndItsScriptsStayUntrusted)
{
    m_app.services().guard->set(m_root);
    m_app.services().events = &m_recorded;
    auto file = m_scratch.write("exports/three.json", THREE_REQUESTS);
    // This folder does not exist beforehand; the import has to create it.
    auto target = m_root / "imports";

    auto outcome = m_app.value("import_file_auto", arguments(m_root, target, file.string()));
    EXPECT_EQ(outcome.dump(), R"({"kind":"collection","report":{"environments":0,"folders":1,"name":"Three","requests":3,"variables":0,"warnings":[]}})");
    // The folder keeps its name as written, while the request named "Two" gets a lowercase file
    // name.
    EXPECT_TRUE(fs::exists(target / "Three/Folder/two.request.yaml"));

    // The first and the last always go out; whether the second does depends on how long the writes took.
    auto events = progress_events();
    // Fatal on failure, because front and back below need a non-empty list. Three requests give
    // two or three events.
    ASSERT_GE(events.size(), 2u);
    // Both sides were parsed or built as sorted json, so this compares values, not the key order
    // sent. The throttle test pins that order on the raw text.
    EXPECT_EQ(events.front().dump(), json({ { "path", file.string() }, { "done", 1 }, { "total", 3 } }).dump());
    EXPECT_EQ(events.back()["done"], 3);

    // The command is given script texts and answers with the untrusted ones among them. Getting
    // both back shows that importing did not mark them as trusted.
    auto untrusted = m_app.value("untrusted_scripts",
        { { "scripts", { "pm.environment.set('x', 1);", "pm.test('ok', () => {});" } } });
    EXPECT_EQ(untrusted.size(), 2u);
}

TEST_F(ImportCommand, AnEnvironmentGoesUnderTheWorkspaceRoot)
{
    m_app.services().guard->set(m_root);
    m_app.services().events = &m_recorded;
    auto file = m_scratch.write("exports/env.yaml", "name: Dev\nvalues:\n  - key: host\n    value: localhost\n");
    // The target folder is inside the workspace and so passes the check, but an environment does
    // not use it: the file goes to .env under the root and "sub" is never created.
    auto outcome = m_app.value("import_file_auto", arguments(m_root, m_root / "sub", file.string()));
    EXPECT_EQ(outcome.dump(), R"({"kind":"environment","report":{"environments":0,"folders":0,"name":"Dev","requests":0,"variables":1,"warnings":[]}})");
    EXPECT_TRUE(fs::exists(m_root / ".env/Dev.env.yaml"));
    EXPECT_FALSE(fs::exists(m_root / "sub"));
    EXPECT_TRUE(m_recorded.events().empty());
}

// Progress under an injected monotonic clock: the first call, every call at
// or past the total, and otherwise only calls 50 whole milliseconds after
// the last event sent.
TEST(ImportProgressThrottle, SendsTheFirstTheLastAndAtMostOneEventPer50Milliseconds)
{
    using namespace std::chrono_literals;
    using Clock = ImportProgressThrottle::Clock;
    struct Call {
        std::chrono::microseconds at;
        uint64_t done;
        uint64_t total;
        bool sent;
    };
    // Time is measured from the last event sent, not the last call: after the one at 50 ms, the
    // call at 60 ms is only 10 ms later and is held back. At 61 ms done equals total, which sends
    // regardless of time, and again 1 ms later.
    const Call calls[] = {
        { 0us, 1, 6, true },
        { 10ms, 2, 6, false },
        { 49'999us, 3, 6, false }, // 49.999 ms counts as 49
        { 50ms, 4, 6, true },
        { 60ms, 5, 6, false },
        { 61ms, 6, 6, true }, // done reached total
        { 62ms, 6, 6, true },
    };
    test::RecordingEvents events;
    Clock::time_point now {};
    // The clock reads the local variable by reference, so assigning to it in the loop moves the
    // throttle's time without waiting.
    ImportProgressThrottle throttle(events, "/home/me/export.json", [&] { return now; });
    std::vector<std::string> expected;
    for (const auto& call : calls) {
        now = Clock::time_point {} + call.at;
        throttle(call.done, call.total);
        // The expected payload is written out as text, which fixes the key order path, done, total
        // as well as the values.
        if (call.sent)
            expected.push_back(R"({"path":"/home/me/export.json","done":)" + std::to_string(call.done)
                + R"(,"total":)" + std::to_string(call.total) + "}");
    }
    std::vector<std::string> sent;
    for (const auto& event : events.events()) {
        EXPECT_EQ(event.name, "import:progress");
        sent.push_back(event.payload);
    }
    // The whole lists are compared, so an extra event fails the test just as a lost one does.
    EXPECT_EQ(sent, expected);
}

}
}
