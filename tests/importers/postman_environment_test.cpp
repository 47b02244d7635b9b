/*
 * Imports Postman environments from JSON text and checks the three places where the result shows:
 * the report, the file under .env and the secret store. Each test calls import_environment with
 * the workspace root and the store access, then looks at the file named after the environment.
 * Secret values are followed through the reference kept in that file. A second import into the
 * same workspace and malformed input cover name clashes and failures.
 */
#include "importers/postman_environment.h"

#include "import_fixture.h"
#include "store/ops/environment_ops.h"

#include <gtest/gtest.h>

namespace quoll::importer {
namespace {

namespace fs = std::filesystem;

using PostmanEnvironment = test::ImportTest;

TEST_F(PostmanEnvironment, ValuesBecomeVariablesAndSecretsGoToTheSecretStore)
{
    // Seven entries give six variables, since the one without a key is dropped silently. Numbers,
    // booleans and lists become their JSON text, and a missing value becomes empty. Only a boolean
    // can switch a variable off, so the text "false" leaves "debug" enabled.
    auto report = import_environment(m_root, R"({"name":"Staging","values":[
        {"key":"port","value":5},{"key":"debug","value":true,"enabled":"false"},
        {"key":"off","value":"x","enabled":false},{"key":"token","value":"env-secret-5e0b","type":"secret"},
        {"key":"empty"},{"value":"no key"},{"key":"list","value":[1,"a"]}]})",
        access());
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(*report, (ImportReport { "Staging", 0, 0, 6, 0, {} }));

    auto path = m_root / ".env/Staging.env.yaml";
    EXPECT_EQ(test::read_file_text(path).find("env-secret-5e0b"), std::string::npos);
    auto environment = read<store::Environment>(path);
    EXPECT_EQ(environment.name, "Staging");
    EXPECT_EQ(environment.id.size(), 36u);
    ASSERT_EQ(environment.variables.size(), 6u);
    std::vector<std::string> shown;
    for (const auto& variable : environment.variables)
        shown.push_back(variable.key + "=" + variable.value + (variable.enabled ? "" : " off") + (variable.secret ? " secret" : ""));
    // The token's value is empty here because the file holds only a reference to it.
    EXPECT_EQ(shown, (std::vector<std::string> { "port=5", "debug=true", "off=x off", "token= secret", "empty=", "list=[1,\"a\"]" }));
    EXPECT_EQ(access().get(environment.variables[3].reference).value_or(std::nullopt), "env-secret-5e0b");
}

TEST_F(PostmanEnvironment, ASameNameEnvironmentIsKeptAndTheImportRenamed)
{
    auto first = import_environment(m_root, R"({"name":"Prod","values":[{"key":"token","value":"first-secret-c41d","type":"secret"}]})", access());
    ASSERT_TRUE(first) << first.error().message();
    // File text and reference are saved before the second import, to show afterwards that neither
    // the file nor the stored secret changed.
    std::string kept = test::read_file_text(m_root / ".env/Prod.env.yaml");
    auto kept_reference = read<store::Environment>(m_root / ".env/Prod.env.yaml").variables.at(0).reference;

    auto second = import_environment(m_root, R"({"name":"Prod","values":[]})", access());
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->name, "Prod");
    EXPECT_EQ(second->variables, 0u);
    EXPECT_EQ(second->warnings, (std::vector<std::string> { "environment 'Prod' already exists — imported as 'Prod (2)'" }));
    EXPECT_EQ(test::read_file_text(m_root / ".env/Prod.env.yaml"), kept);
    EXPECT_EQ(access().get(kept_reference).value_or(std::nullopt), "first-secret-c41d");
    // Unlike the report, which still says "Prod", the stored environment takes the new name.
    EXPECT_EQ(read<store::Environment>(m_root / ".env/Prod (2).env.yaml").name, "Prod (2)");
}

TEST_F(PostmanEnvironment, NamesAndFailures)
{
    auto unnamed = import_environment(m_root, R"({"values":[]})", access());
    ASSERT_TRUE(unnamed) << unnamed.error().message();
    EXPECT_EQ(unnamed->name, "Imported Environment");
    EXPECT_TRUE(fs::exists(m_root / ".env/Imported Environment.env.yaml"));

    auto no_values = import_environment(m_root, R"({"name":"x","values":{}})", access());
    ASSERT_FALSE(no_values);
    EXPECT_EQ(no_values.error().message(), "not a Postman collection: missing 'values' array (not a Postman environment?)");
    auto not_json = import_environment(m_root, "name: x", access());
    ASSERT_FALSE(not_json);
    EXPECT_TRUE(not_json.error().message().starts_with("invalid JSON: ")) << not_json.error().message();
    // Both failing inputs use the name x, so this one check covers them both.
    EXPECT_FALSE(fs::exists(m_root / ".env/x.env.yaml"));
}

}
}
