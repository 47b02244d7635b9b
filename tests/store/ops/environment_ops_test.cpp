/*
 * Exercises the operations that save environments, workspace globals and folder settings, with
 * MemorySecrets standing in for the secret store. The tests follow one path: a secret value goes
 * into the store under a reference, and the YAML file keeps that reference with an empty value. A
 * later save has to delete the stored values that the file no longer refers to, which is why
 * several tests end by counting the store's entries. The others cover how file names are derived
 * from names, numbered on a clash and refused when they do not fit.
 */
#include "store/ops/environment_ops.h"

#include "codec/codec.h"
#include "store/memory_secrets.h"
#include "store/scratch_folder.h"
#include "store/files/workspace_meta.h"
#include "store/files/yaml_file.h"
#include "store/workspace_fixture.h"

#include <gtest/gtest.h>
#include <regex>

namespace fs = std::filesystem;
using quoll::store::clone_environment;
using quoll::store::create_environment;
using quoll::store::Environment;
using quoll::store::FolderSettings;
using quoll::store::read_yaml;
using quoll::store::rename_environment;
using quoll::store::save_environment;
using quoll::store::save_folder_settings;
using quoll::store::save_globals;
using quoll::store::Variable;
using quoll::store::Variables;
using quoll::test::MemorySecrets;
using quoll::test::read_file_text;
using quoll::test::TempFolder;

namespace {

// Version 4 UUIDs only: the third group starts with 4 and the fourth with 8, 9, a or b.
const std::regex V4_UUID("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

// An empty reference marks a secret that has not been stored yet. Fields not set here keep their
// defaults.
Variable variable(std::string key, std::string value, bool secret = false, std::string reference = {})
{
    Variable made;
    made.key = std::move(key);
    made.value = std::move(value);
    made.secret = secret;
    made.reference = std::move(reference);
    return made;
}

Environment read_environment(const fs::path& file)
{
    auto environment = read_yaml<Environment>(file);
    // A fatal assertion cannot be used in a function that returns a value, so a failed read is
    // recorded here and the test goes on with a default environment.
    EXPECT_TRUE(environment) << environment.error().message();
    return environment ? *environment : Environment {};
}

// The .env folder must exist, or the iterator throws. Names are sorted by byte, so "Staging (2)"
// comes before "Staging.env.yaml": a space sorts before a dot.
std::vector<std::string> environment_files(const fs::path& root)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root / ".env"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}

TEST(CreateEnvironment, MakesTheFolderAndNumbersAClashingName)
{
    TempFolder root;
    MemorySecrets secrets;
    // No .env folder exists at this point, so the first call has to make it.
    auto first = create_environment(root.path(), "Staging", secrets);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(*first, (root.path() / ".env" / "Staging.env.yaml").string());
    Environment made = read_environment(*first);
    EXPECT_TRUE(std::regex_match(made.id, V4_UUID));
    EXPECT_EQ(made.name, "Staging");
    EXPECT_EQ(made.color, "");
    EXPECT_TRUE(made.variables.empty());

    auto second = create_environment(root.path(), "Staging", secrets);
    ASSERT_TRUE(second);
    // The number goes before the ".env.yaml" ending and into the file name only. Both environments
    // are still called Staging.
    EXPECT_EQ(fs::path(*second).filename(), "Staging (2).env.yaml");
    EXPECT_EQ(read_environment(*second).name, "Staging");

    // A slash cannot be part of a file name and becomes an underscore, while a blank name becomes
    // "untitled". The name stored in the file keeps its slash.
    ASSERT_TRUE(create_environment(root.path(), "EU/West", secrets));
    ASSERT_TRUE(create_environment(root.path(), "   ", secrets));
    EXPECT_EQ(environment_files(root.path()),
        (std::vector<std::string> { "EU_West.env.yaml", "Staging (2).env.yaml", "Staging.env.yaml", "untitled.env.yaml" }));
    EXPECT_EQ(read_environment(root.path() / ".env" / "EU_West.env.yaml").name, "EU/West");
    // The path follows from the name alone: the file already exists, yet no number is added.
    EXPECT_EQ(quoll::store::environment_file(root.path(), "EU/West"), root.path() / ".env" / "EU_West.env.yaml");
}

TEST(RenameEnvironment, TheFileFollowsTheName)
{
    TempFolder root;
    MemorySecrets secrets;
    auto dev = create_environment(root.path(), "Dev", secrets);
    ASSERT_TRUE(dev);
    // Renaming moves the environment to a new file, so Dev.env.yaml must be gone afterwards.
    auto prod = rename_environment(*dev, "Prod", secrets);
    ASSERT_TRUE(prod) << prod.error().message();
    EXPECT_EQ(environment_files(root.path()), std::vector<std::string> { "Prod.env.yaml" });

    auto other = create_environment(root.path(), "Other", secrets);
    ASSERT_TRUE(other);
    // The name is taken by another file, which must not be overwritten. This one gets a number,
    // and Other.env.yaml disappears.
    auto clash = rename_environment(*other, "Prod", secrets);
    ASSERT_TRUE(clash);
    EXPECT_EQ(environment_files(root.path()), (std::vector<std::string> { "Prod (2).env.yaml", "Prod.env.yaml" }));

    // Its own name and file: rewritten, nothing removed.
    Environment current = read_environment(*clash);
    current.color = "#ff0000";
    // The file is "Prod (2).env.yaml" although the name asked for was Prod. A save must recognise
    // the numbered file as its own rather than move on to "Prod (3)".
    auto same = save_environment(*clash, current, secrets);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->path, *clash);
    EXPECT_EQ(read_environment(*clash).color, "#ff0000");
    EXPECT_EQ(environment_files(root.path()).size(), 2u);
}

TEST(SaveEnvironment, MovesSecretsOutAndDeletesTheOnesLetGo)
{
    TempFolder root;
    MemorySecrets secrets;
    auto path = create_environment(root.path(), "Dev", secrets);
    ASSERT_TRUE(path);
    Environment environment = read_environment(*path);
    // The two secrets carry no reference yet, so the save has to create one for each. The index
    // checks below rely on this order: host 0, password 1, token 2.
    environment.variables = { variable("host", "example.test"), variable("password", "pw-1", true),
        variable("token", "tok-1", true) };
    auto saved = save_environment(*path, environment, secrets);
    ASSERT_TRUE(saved) << saved.error().message();
    // The returned environment equals the file's content, so a caller can edit it and pass it to
    // the next save.
    EXPECT_EQ(saved->environment, read_environment(*path));
    const auto& stored = saved->environment.variables;
    EXPECT_EQ(stored[1].value, "");
    EXPECT_TRUE(std::regex_match(stored[1].reference, V4_UUID));
    EXPECT_EQ(secrets.value_of(stored[1].reference), "pw-1");
    EXPECT_EQ(read_file_text(*path).find("tok-1"), std::string::npos);
    // The JSON form: path, then the environment.
    std::string json = quoll::codec::to_json_compact(*saved);
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // check.
    EXPECT_EQ(json.rfind("{\"path\":", 0), 0u) << json;

    // `password` turns plain, `token` is removed.
    Environment next = saved->environment;
    // The old reference stays in the variable on purpose. The save has to clear it and delete the
    // stored value, though the variable itself remains.
    next.variables[1].secret = false;
    next.variables[1].value = "now-plain";
    // After this, the new list no longer mentions the token's reference. Only the file from the
    // previous save still does, so the save has to consult it to know what to delete.
    next.variables.pop_back();
    auto after = save_environment(*path, next, secrets);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->environment.variables[1].reference, "");
    EXPECT_EQ(after->environment.variables[1].value, "now-plain");
    // Two values were stored by the first save, and both are gone.
    EXPECT_EQ(secrets.size(), 0u);
}

TEST(SaveEnvironment, RefusesAPathThatIsNotAnEnvironmentFile)
{
    TempFolder root;
    MemorySecrets secrets;
    quoll::test::make_workspace(root);
    std::string before = read_file_text(root.path() / "quoll.workspace.yaml");
    // Environment files are moved to match their name, so accepting this path could replace the
    // workspace file with Dev.env.yaml. The refusal has to come before either file is touched.
    auto saved = save_environment(root.path() / "quoll.workspace.yaml", Environment { "id", "Dev", "", {} }, secrets);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), "cannot save an environment to '" + (root.path() / "quoll.workspace.yaml").string()
            + "': an environment file's name ends in \".env.yaml\"");
    EXPECT_EQ(read_file_text(root.path() / "quoll.workspace.yaml"), before);
    EXPECT_FALSE(fs::exists(root.path() / "Dev.env.yaml"));
}

TEST(CloneEnvironment, StoresEachSecretAgainUnderANewReference)
{
    TempFolder root;
    MemorySecrets secrets;
    auto path = create_environment(root.path(), "Dev", secrets);
    ASSERT_TRUE(path);
    Environment environment = read_environment(*path);
    environment.color = "#00ff00";
    // The third variable has a reference under which nothing is stored, to see how cloning deals
    // with a value that cannot be found.
    environment.variables = { variable("host", "example.test"), variable("password", "pw-1", true),
        variable("gone", "", true, "nothing-stored-here") };
    auto saved = save_environment(*path, environment, secrets);
    ASSERT_TRUE(saved);

    auto clone = clone_environment(*path, secrets);
    ASSERT_TRUE(clone) << clone.error().message();
    EXPECT_EQ(fs::path(*clone).filename(), "Dev copy.env.yaml");
    Environment copy = read_environment(*clone);
    EXPECT_EQ(copy.name, "Dev copy");
    // The colour is not carried over, although the source has one.
    EXPECT_EQ(copy.color, "");
    EXPECT_NE(copy.id, saved->environment.id);
    EXPECT_EQ(copy.variables[0], environment.variables[0]);
    // A shared reference would tie the two together: deleting the secret in one environment would
    // take it from the other.
    EXPECT_NE(copy.variables[1].reference, saved->environment.variables[1].reference);
    EXPECT_EQ(secrets.value_of(copy.variables[1].reference), "pw-1");
    EXPECT_EQ(copy.variables[2].value, "");
    // With no value to store again, the clone drops the dangling reference instead of copying it.
    EXPECT_EQ(copy.variables[2].reference, "");
    EXPECT_EQ(secrets.value_of(saved->environment.variables[1].reference), "pw-1");

    auto again = clone_environment(*path, secrets);
    ASSERT_TRUE(again);
    // A second clone of the same source gets the same name, so the number is added after "copy".
    EXPECT_EQ(fs::path(*again).filename(), "Dev copy (2).env.yaml");
}

TEST(SaveGlobals, NeedsAReadableWorkspaceFileAndKeepsItsName)
{
    TempFolder root;
    MemorySecrets secrets;
    // The file also holds the workspace name, so globals cannot be saved without reading it first.
    // A missing file is an error and must not be created.
    auto missing = save_globals(root.path(), { variable("a", "1") }, secrets);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, quoll::store::StoreError::Code::Io);
    EXPECT_EQ(missing.error().path, (root.path() / "quoll.workspace.yaml").string());
    EXPECT_FALSE(fs::exists(root.path() / "quoll.workspace.yaml"));

    // The bracket is never closed, so parsing fails. The text must survive unchanged, because
    // overwriting it would lose whatever else the file held.
    root.write("quoll.workspace.yaml", "name: [\n");
    auto broken = save_globals(root.path(), { variable("a", "1") }, secrets);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().code, quoll::store::StoreError::Code::YamlParse);
    EXPECT_EQ(read_file_text(root.path() / "quoll.workspace.yaml"), "name: [\n");

    // Puts a valid file in place of the broken one, which the next save needs in order to succeed.
    quoll::test::make_workspace(root, "Demo");
    auto saved = save_globals(root.path(), { variable("a", "1"), variable("key", "k-1", true) }, secrets);
    ASSERT_TRUE(saved) << saved.error().message();
    auto meta = read_yaml<quoll::store::WorkspaceMeta>(root.path() / "quoll.workspace.yaml");
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->name, "Demo");
    EXPECT_EQ(meta->globals, *saved);
    EXPECT_EQ(secrets.value_of((*saved)[1].reference), "k-1");

    // The list replaces the former globals as a whole. Leaving out "key" drops it, and its stored
    // value has to go too.
    ASSERT_TRUE(save_globals(root.path(), { variable("a", "1") }, secrets));
    EXPECT_EQ(secrets.size(), 0u);
}

TEST(SaveFolderSettings, WritesRemovesOrSkipsTheSettingsFile)
{
    TempFolder root;
    MemorySecrets secrets;
    fs::path folder = root.path() / "new" / "api";
    fs::path file = folder / "settings.yaml";

    // Empty settings where there is no file: nothing written, no folder.
    ASSERT_TRUE(save_folder_settings(folder, FolderSettings {}, secrets));
    // Not even the parent folders may appear when there is nothing to save.
    EXPECT_FALSE(fs::exists(folder));

    // `none` is not `inherit`: written, and the folder made.
    FolderSettings none;
    none.auth = quoll::model::NoAuth {};
    ASSERT_TRUE(save_folder_settings(folder, none, secrets));
    EXPECT_TRUE(fs::exists(file));

    FolderSettings with_secret;
    with_secret.variables = { variable("k", "v-1", true) };
    with_secret.auth = quoll::model::BearerAuth { "bearer-1", "", true };
    auto saved = save_folder_settings(folder, with_secret, secrets);
    ASSERT_TRUE(saved) << saved.error().message();
    // One entry for the variable and one for the bearer token: secrets in the authentication
    // settings are moved out as well.
    EXPECT_EQ(secrets.size(), 2u);
    EXPECT_EQ(read_file_text(file).find("bearer-1"), std::string::npos);

    // Back to empty: the file goes, and the values it referenced.
    ASSERT_TRUE(save_folder_settings(folder, FolderSettings {}, secrets));
    // Empty settings are represented by having no file, so the existing one is removed rather than
    // rewritten.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(secrets.size(), 0u);
}

TEST(SaveFolderSettings, AnUnparsableFileIsOverwrittenWithoutDeletingItsReferences)
{
    TempFolder root;
    MemorySecrets secrets;
    // The value is placed directly under the reference that the broken file below mentions, so
    // that a wrong deletion would show.
    secrets.put("held", "value");
    // The outer bracket is missing, so the old settings cannot be parsed and their references stay
    // unknown. The save goes ahead, but it must not delete values on a guess.
    root.write("api/settings.yaml", "variables: [ {key: k, secret: true, reference: held}\n");
    FolderSettings settings;
    settings.pre_script = "log('x')";
    ASSERT_TRUE(save_folder_settings(root.path() / "api", settings, secrets));
    // If the read failed, value() would throw and fail the test.
    EXPECT_EQ(read_yaml<FolderSettings>(root.path() / "api" / "settings.yaml").value(), settings);
    EXPECT_EQ(secrets.value_of("held"), "value");
}

TEST(CreateFolderWithSettings, ReusesAnExistingFolderAndReplacesItsSettings)
{
    TempFolder root;
    MemorySecrets secrets;
    FolderSettings first;
    first.variables = { variable("old", "old-value", true) };
    // The slash in the name becomes an underscore, so the result is one folder and not a West
    // folder inside EU.
    auto made = quoll::store::create_folder_with_settings(root.path(), "EU/West", first, secrets);
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(*made, root.path() / "EU_West");
    EXPECT_EQ(secrets.size(), 1u);

    FolderSettings second;
    second.variables = { variable("new", "new-value", true) };
    auto again = quoll::store::create_folder_with_settings(root.path(), "EU/West", second, secrets);
    ASSERT_TRUE(again);
    // Unlike environment files, a folder of the same name is reused and gets no number.
    EXPECT_EQ(*again, *made);
    auto stored = read_yaml<FolderSettings>(*made / "settings.yaml");
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->variables.size(), 1u);
    EXPECT_EQ(stored->variables[0].key, "new");
    // Still one entry: the old value was deleted when the new one was stored.
    EXPECT_EQ(secrets.size(), 1u);
    EXPECT_EQ(secrets.value_of(stored->variables[0].reference), "new-value");

    // The folder is the point of this call, so it is made even when the settings are empty.
    // save_folder_settings creates none in that case.
    auto empty = quoll::store::create_folder_with_settings(root.path(), "Plain", FolderSettings {}, secrets);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(fs::is_directory(*empty));
    EXPECT_FALSE(fs::exists(*empty / "settings.yaml"));
}
