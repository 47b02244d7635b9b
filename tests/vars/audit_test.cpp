/*
 * Tests the variable audit and the removals built on it. The fixture writes a small workspace to
 * disk, and its tests audit that folder, compare the rows with fixed lists or with what grep
 * finds, then run a removal and audit again. Other tests go below the file level: the scan is
 * checked on a few loose files, and the removal plan on a workspace built in memory. The expected
 * lists follow the order of definitions in the fixture's YAML, so adding, moving or renaming a
 * variable there changes several tests at once.
 */
#include "vars/audit.h"

#include "keyring_peer.h"
#include "process_secrets.h"
#include "scratch_folder.h"
#include "vars/audit_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace audit = quoll::audit;
namespace model = quoll::model;
using quoll::test::command_output;
using quoll::test::TempFolder;

namespace {

// A workspace whose globals and two environments are referred to in every
// way the audit knows, and in ways it must not count.
class AuditWorkspace : public testing::Test {
protected:
    void SetUp() override
    {
        // Resolves symbolic links in the temporary folder's own path, so the only link met below
        // root is the one a test makes itself.
        root = std::filesystem::canonical(folder.path());
        // quotedDouble and spaced share the value "same" under different keys, which must not make
        // them duplicates. The token has an empty value but a reference, so it counts as set.
        write("quoll.workspace.yaml", "name: Audit\n"
                                      "globals:\n"
                                      "  - { key: baseUrl, value: 'https://api.test' }\n"
                                      "  - { key: token, value: '', secret: true, reference: ref-token }\n"
                                      "  - { key: quotedDouble, value: same }\n"
                                      "  - { key: quotedSingle, value: '' }\n"
                                      "  - { key: spaced, value: same }\n"
                                      "  - { key: onlyInEnvFile, value: x, enabled: false }\n"
                                      "  - { key: hiddenUse, value: h }\n"
                                      "  - { key: linkedUse, value: l }\n"
                                      "  - { key: '', value: nameless }\n");
        // Dev repeats region and dupTwice on purpose: a repeated empty definition gives two unset
        // rows, while a repeated value gives one duplicate row naming Dev twice. The last entry
        // mentions onlyInEnvFile inside an environment value, which must not count as a use.
        write(".env/a.env.yaml", "id: id-dev\nname: Dev\nvariables:\n"
                                 "  - { key: baseUrl, value: 'https://api.test' }\n"
                                 "  - { key: token, value: '', secret: true, reference: ref-token }\n"
                                 "  - { key: region, value: '' }\n"
                                 "  - { key: region, value: '' }\n"
                                 "  - { key: dupTwice, value: d }\n"
                                 "  - { key: dupTwice, value: d }\n"
                                 "  - { key: fake, value: 'secret:ref-x' }\n"
                                 "  - { key: noRef, value: '', secret: true }\n"
                                 "  - { key: ref, value: '{{onlyInEnvFile}}' }\n");
        // Prod overlaps the other scopes only in part: baseUrl has another value here, region has
        // a value that Dev lacks, and spaced equals the global one.
        write(".env/b.env.yaml", "id: id-prod\nname: Prod\nvariables:\n"
                                 "  - { key: baseUrl, value: 'https://prod.test' }\n"
                                 "  - { key: region, value: eu }\n"
                                 "  - { key: fake, value: '', secret: true, reference: ref-x }\n"
                                 "  - { key: spaced, value: same }\n");
        // Uses baseUrl and token in the exact brace form. The region placeholder has spaces inside
        // its braces, so region stays unused.
        write("users/list.request.yaml", "id: r1\nname: List\nmethod: GET\nurl: '{{baseUrl}}/users?r={{ region }}'\n"
                                         "auth: { type: bearer, token: '{{token}}' }\n");
        // The two scripts cover the quoted forms of a use, a key in double quotes here and one in
        // single quotes in the next file.
        write("users/settings.yaml", "preScript: 'pm.environment.get(\"quotedDouble\")'\n");
        write("users/deeper/x.request.yaml", "id: r2\nname: X\nmethod: GET\npreScript: \"pm.variables.get('quotedSingle')\"\n");
        // Neither this file nor the examples file below has a name the scan accepts, so their
        // exact placeholders leave spaced, region and fake unused.
        write("users/deeper/notes.txt", "{{spaced}} {{region}} {{fake}}\n");
        write("users/deeper/x.examples.yaml", "- {{region}}\n");
        write(".hidden/h.request.yaml", "id: r3\nname: H\nmethod: GET\nurl: '{{hiddenUse}}'\n");
        write("users/spaced.request.yaml", "id: r5\nname: S\nmethod: GET\nurl: '{{ spaced }}'\n");
    }

    void write(const std::string& relative, const std::string& text)
    {
        auto target = root / relative;
        std::filesystem::create_directories(target.parent_path());
        std::ofstream(target, std::ios::binary | std::ios::trunc) << text;
    }

    // Audits the fixture for one selection: nullopt takes every scope, "globals" the globals
    // alone, and other text is an environment id. A failed audit is recorded and an empty report
    // returned, because the fatal ASSERT macros cannot be used in a function that returns a value.
    model::AuditReport run(const std::optional<std::string>& env_id)
    {
        auto report = audit::audit_variables(root, env_id);
        EXPECT_TRUE(report.has_value()) << (report ? "" : report.error().message());
        return report ? *report : model::AuditReport {};
    }

    // Shortens rows to "key@environment", such as "region@Dev", keeping their order and repeats so
    // that a comparison checks both.
    static std::vector<std::string> keys_of(const std::vector<model::VariableUsage>& rows)
    {
        std::vector<std::string> keys;
        for (const auto& row : rows)
            keys.push_back(row.key + "@" + row.environment);
        return keys;
    }

    TempFolder folder;
    std::filesystem::path root;
};

TEST_F(AuditWorkspace, UsageAgreesWithGrep)
{
    // A symbolic link to a folder holding a request that uses linkedUse:
    // neither grep -r nor the audit follows it.
    TempFolder elsewhere;
    std::ofstream(elsewhere.path() / "linked.request.yaml") << "id: r4\nname: L\nmethod: GET\nurl: '{{linkedUse}}'\n";
    std::filesystem::create_directories(root / "links");
    std::filesystem::create_directory_symlink(elsewhere.path(), root / "links" / "dir");
    // (A request file linked from outside fails the opening itself: the
    // scan never reads a file through a link that leads out of the workspace.)

    auto report = run(std::nullopt);
    std::set<std::string> unused;
    for (const auto& row : report.unused)
        unused.insert(row.key);
    std::set<std::string> keys = { "baseUrl", "token", "quotedDouble", "quotedSingle", "spaced", "onlyInEnvFile",
        "hiddenUse", "linkedUse", "region", "dupTwice", "fake", "noRef", "ref" };
    // Grep serves as an independent second opinion: for each key, the audit must call it unused
    // exactly when grep lists no file.
    for (const auto& key : keys) {
        SCOPED_TRACE(key);
        // -F takes the patterns as plain text, so braces and dots have no special meaning. The
        // three patterns are {{key}}, "key" and 'key', and the --include options limit grep to the
        // file names that the audit scans.
        std::string command = "grep -rlF --include='*.request.yaml' --include=settings.yaml -e '{{" + key + "}}' -e '\""
            + key + "\"' -e \"'" + key + "'\" '" + root.string() + "'";
        // grep exits with 1 when nothing matches, which command_output would turn into nullopt.
        // With "|| true" an unused key gives empty output instead.
        auto listed = command_output(command + " || true");
        ASSERT_TRUE(listed.has_value());
        EXPECT_EQ(unused.contains(key), listed->empty()) << *listed;
    }
    EXPECT_TRUE(unused.contains("spaced")) << "spaces inside the braces are no use";
    EXPECT_TRUE(unused.contains("onlyInEnvFile")) << "environment files are not scanned";
    EXPECT_TRUE(unused.contains("linkedUse")) << "symbolic links are not followed";
    EXPECT_FALSE(unused.contains("hiddenUse")) << "hidden folders are scanned";
    EXPECT_FALSE(unused.contains("quotedSingle"));
    EXPECT_FALSE(unused.contains("quotedDouble"));
}

TEST_F(AuditWorkspace, RowsOfEverySelection)
{
    auto all = run(std::nullopt);
    // The secret noRef is unset because it has no reference, while token and Prod's fake have one
    // and are absent despite their empty values.
    EXPECT_EQ(keys_of(all.unset), (std::vector<std::string> { "quotedSingle@Globals", "region@Dev", "region@Dev",
                                      "noRef@Dev" }));
    auto globals = run("globals");
    for (const auto& row : globals.unused)
        EXPECT_EQ(row.environment, "Globals");
    EXPECT_EQ(keys_of(globals.unset), (std::vector<std::string> { "quotedSingle@Globals" }));
    auto prod = run("id-prod");
    // Only Prod's own definitions are listed, in file order. Its baseUrl is missing because the
    // request in users/list.request.yaml uses it.
    EXPECT_EQ(keys_of(prod.unused), (std::vector<std::string> { "region@Prod", "fake@Prod", "spaced@Prod" }));
    EXPECT_TRUE(prod.unset.empty());
    // An id that matches no environment is not an error; it selects nothing and gives an empty
    // report.
    auto unknown = run("no-such-id");
    EXPECT_EQ(unknown, model::AuditReport {});

    // Dev and Prod both define fake; the search stops at the first, which is Dev's plain one. Its
    // text "secret:ref-x" must come back as a value, with the secret flag off and the reference
    // empty.
    auto token = std::find_if(all.unused.begin(), all.unused.end(), [](auto& row) { return row.key == "fake"; });
    ASSERT_NE(token, all.unused.end());
    EXPECT_EQ(*token, (model::VariableUsage { "fake", false, "", "secret:ref-x", "Dev" }));
}

TEST_F(AuditWorkspace, DuplicatesKeepSecrecyApartFromTheValue)
{
    // Sorts a copy by key, so these checks do not depend on the order in which the audit reports
    // duplicates.
    auto sorted = [](std::vector<model::DuplicateVariable> rows) {
        std::sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.key < b.key; });
        return rows;
    };
    auto all = sorted(run(std::nullopt).duplicates);
    // A row needs the same key and the same content in at least two definitions. Prod's differing
    // baseUrl is therefore left out of the first row, and Dev's two empty region entries make no
    // row. The secret token is matched by its reference.
    EXPECT_EQ(all, (std::vector<model::DuplicateVariable> {
                       { "baseUrl", false, "", "https://api.test", { "Globals", "Dev" } },
                       { "dupTwice", false, "", "d", { "Dev", "Dev" } },
                       { "spaced", false, "", "same", { "Globals", "Prod" } },
                       { "token", true, "ref-token", "", { "Globals", "Dev" } },
                   }));
    // "fake" is a plain value "secret:ref-x" in Dev and a secret stored under
    // ref-x in Prod: not the same thing, so no duplicate.
    auto globals = sorted(run("globals").duplicates);
    // A selection filters the rows but still compares with the other scopes: baseUrl, spaced and
    // token remain because Globals is among their holders, even though the partner of spaced is in
    // Prod.
    ASSERT_EQ(globals.size(), 3u);
    EXPECT_EQ(globals[0].key, "baseUrl");
    // Dev takes part in baseUrl, dupTwice and token, so after sorting dupTwice is at index 1.
    auto dev = sorted(run("id-dev").duplicates);
    ASSERT_EQ(dev.size(), 3u);
    EXPECT_EQ(dev[1].key, "dupTwice");
    EXPECT_TRUE(run("no-such-id").duplicates.empty());
}

TEST(Audit, EmptyWorkspaceGivesThreeEmptyLists)
{
    TempFolder folder;
    std::ofstream(folder.path() / "quoll.workspace.yaml") << "name: Empty\n";
    auto report = audit::audit_variables(folder.path(), std::nullopt);
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(*report, model::AuditReport {});
    // A folder that does not exist is a failure, unlike a workspace that merely defines no
    // variables.
    auto missing = audit::audit_variables(folder.path() / "nope", std::nullopt);
    EXPECT_FALSE(missing.has_value());
}

TEST(AuditScan, SkipsTextThatIsNotUtf8AndFilesNotNamedForUse)
{
    TempFolder folder;
    // The lone 0xFF byte makes the whole file invalid UTF-8, so even its well-formed {{a}} must
    // not count.
    std::ofstream(folder.path() / "bad.request.yaml", std::ios::binary) << "{{a}} \xFF";
    std::ofstream(folder.path() / "good.request.yaml") << "x: 'b'";
    std::ofstream(folder.path() / "other.yaml") << "{{c}}";
    std::filesystem::create_directories(folder.path() / "sub");
    std::ofstream(folder.path() / "sub" / "settings.yaml") << "\"c\"";
    // Files are chosen by name, without regard to content: the invalid request file is among the
    // three, and other.yaml is not.
    auto files = audit::files_to_scan(folder.path());
    EXPECT_EQ(files.size(), 3u);
    // Key b comes from the good request and c from the nested settings file. Key d appears
    // nowhere, and the unreadable text is passed over without failing the call.
    auto used = audit::used_keys(files, { "a", "b", "c", "d" });
    ASSERT_TRUE(used.has_value());
    EXPECT_EQ(*used, (std::set<std::string> { "b", "c" }));
}

}

namespace {

quoll::store::Workspace cleanup_workspace()
{
    quoll::store::Workspace workspace;
    workspace.globals = { { "k", "", true, false, false, "" }, { "keep", "v", true, false, false, "" } };
    // The second environment has the id "globals" to collide with the word that selects the
    // globals. It also gives k a value, and its secret s has no reference, the reverse of the
    // first environment.
    workspace.environments = {
        { "id-a", "A", "", { { "k", "", true, false, false, "" }, { "s", "", true, true, false, "ref" } } },
        { "globals", "Tricky", "", { { "k", "value", true, false, false, "" }, { "s", "", true, true, false, "" } } },
    };
    return workspace;
}

// The condition handed to plan_removal for unset variables. A secret is judged by its reference,
// since its value field is empty even when it is set, and a variable without a key never matches.
bool unset(const quoll::store::Variable& variable)
{
    return !variable.key.empty() && (variable.secret ? variable.reference.empty() : variable.value.empty());
}

TEST(AuditCleanup, UnsetRemovalKeepsTheKeyWhereItHasAValue)
{
    using audit::ScopeEdit;
    auto workspace = cleanup_workspace();
    auto all = audit::plan_removal(workspace, std::nullopt, unset);
    // Each edit holds a scope and the variables that stay in it: nullopt stands for the globals, a
    // number for the index in workspace.environments. The decision is made per definition, so k
    // goes from the globals and from A but stays in Tricky, where it has a value.
    EXPECT_EQ(all, (std::vector<ScopeEdit> {
                       { std::nullopt, { { "keep", "v", true, false, false, "" } } },
                       { 0, { { "s", "", true, true, false, "ref" } } },
                       { 1, { { "k", "value", true, false, false, "" } } },
                   }));
    EXPECT_EQ(audit::plan_removal(workspace, "globals", unset).size(), 1u) << "the word selects the globals alone";
    EXPECT_EQ(audit::plan_removal(workspace, "id-a", unset),
        (std::vector<ScopeEdit> { { 0, { { "s", "", true, true, false, "ref" } } } }));
    EXPECT_TRUE(audit::plan_removal(workspace, "unknown", unset).empty());
}

TEST(AuditCleanup, UnusedRemovalTakesTheKeyFromEveryScopeAndSavesEachOne)
{
    auto workspace = cleanup_workspace();
    auto by_key = [](const quoll::store::Variable& variable) { return variable.key == "k"; };
    auto all = audit::plan_removal(workspace, std::nullopt, by_key);
    ASSERT_EQ(all.size(), 3u);
    for (const auto& edit : all)
        for (const auto& variable : edit.kept)
            EXPECT_NE(variable.key, "k");
    // Even when the condition matches nothing, the plan holds one edit for each selected scope,
    // with its variables kept.
    auto nothing = audit::plan_removal(workspace, std::nullopt, [](const auto&) { return false; });
    EXPECT_EQ(nothing.size(), 3u) << "every selected scope is written back";
}

}

namespace {

std::string file_bytes(const std::filesystem::path& path)
{
    return quoll::test::read_bytes(path);
}

TEST_F(AuditWorkspace, RemovingUnsetKeepsValuedDefinitionsElsewhere)
{
    ASSERT_TRUE(quoll::test::process_secrets_ready());
    auto before = run(std::nullopt);
    // Makes sure there is something to remove; otherwise the empty list after the removal would
    // prove nothing.
    ASSERT_FALSE(before.unset.empty());
    auto removed = audit::remove_unset_variables(root, std::nullopt);
    ASSERT_TRUE(removed.has_value()) << removed.error().message();
    auto after = run(std::nullopt);
    EXPECT_TRUE(after.unset.empty());
    // No scanned file uses region, so Prod's definition must still show up among the unused rows
    // if the removal spared it.
    std::set<std::string> prod_keys;
    for (const auto& row : after.unused)
        if (row.environment == "Prod")
            prod_keys.insert(row.key);
    EXPECT_TRUE(prod_keys.contains("region")) << "the valued region of Prod stays";
    // Both of Dev's empty region entries must be gone from the file itself, not just from the
    // report.
    EXPECT_EQ(file_bytes(root / ".env/a.env.yaml").find("region"), std::string::npos);
    EXPECT_EQ(file_bytes(root / "quoll.workspace.yaml").find("quotedSingle"), std::string::npos);
}

TEST_F(AuditWorkspace, RemovingUnusedClearsTheKeyFromEveryScope)
{
    ASSERT_TRUE(quoll::test::process_secrets_ready());
    auto removed = audit::remove_unused_variables(root, std::nullopt);
    ASSERT_TRUE(removed.has_value()) << removed.error().message();
    auto after = run(std::nullopt);
    EXPECT_TRUE(after.unused.empty());
    // Globals and Prod both define spaced, so one removal has to rewrite more than one file.
    for (const auto* file : { "quoll.workspace.yaml", ".env/a.env.yaml", ".env/b.env.yaml" })
        EXPECT_EQ(file_bytes(root / file).find("spaced"), std::string::npos) << file;
    // A used key must survive the same rewrite of the globals.
    EXPECT_NE(file_bytes(root / "quoll.workspace.yaml").find("baseUrl"), std::string::npos);
}

TEST_F(AuditWorkspace, UnknownEnvironmentChangesNoFile)
{
    ASSERT_TRUE(quoll::test::process_secrets_ready());
    std::vector<std::string> files = { "quoll.workspace.yaml", ".env/a.env.yaml", ".env/b.env.yaml" };
    std::vector<std::string> before;
    for (const auto& file : files)
        before.push_back(file_bytes(root / file));
    ASSERT_TRUE(audit::remove_unused_variables(root, "no-such-id").has_value());
    ASSERT_TRUE(audit::remove_unset_variables(root, "no-such-id").has_value());
    // baseUrl is defined in all three files, so a removal that ignored the unknown id would be
    // noticed.
    ASSERT_TRUE(audit::remove_vars(root, "no-such-id", { "baseUrl" }).has_value());
    // Comparing bytes also catches a file that was saved again with the same variables but a
    // different layout.
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(file_bytes(root / files[i]), before[i]) << files[i];
}

}
