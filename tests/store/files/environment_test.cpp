#include "store/files/environment.h"

#include "codec/codec.h"
#include "store/scratch_folder.h"
#include "store/files/variable.h"
#include "store/files/yaml_file.h"

#include <gtest/gtest.h>

namespace codec = quoll::codec;
using quoll::store::Environment;
using quoll::store::Variable;

TEST(VariableRecord, OnlyTheKeyIsRequiredAndAllSixKeysAreWritten)
{
    auto variable = codec::from_yaml<Variable>("key: host\n");
    ASSERT_TRUE(variable) << variable.error().message();
    EXPECT_EQ(*variable, (Variable { "host", "", true, false, false, "" }));
    EXPECT_EQ(codec::to_json_compact(*variable), R"({"key":"host","value":"","enabled":true,"secret":false,"script":false,"reference":""})");

    struct Failure {
        const char* name;
        const char* yaml;
        const char* error_start;
    };
    const Failure failures[] = {
        { "no key", "value: v\n", "missing field `key`" },
        { "key twice", "key: a\nkey: b\n", "duplicate field `key`" },
        { "a text", "just text\n", "invalid type: string \"just text\", expected struct Variable" },
        { "secret as text", "key: a\nsecret: maybe\n", "invalid type: string \"maybe\", expected a boolean" },
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        auto read = codec::from_yaml<Variable>(c.yaml);
        ASSERT_FALSE(read);
        EXPECT_TRUE(read.error().message().starts_with(c.error_start)) << read.error().message();
    }
}

TEST(EnvironmentRecord, RequiresIdThenNameAndDefaultsTheRest)
{
    struct Case {
        const char* name;
        const char* yaml;
        const char* error_start; // empty: must read
    };
    const Case cases[] = {
        { "nothing", "color: red\n", "missing field `id`" },
        { "no name", "id: e1\n", "missing field `name`" },
        { "not a mapping", "[]\n", "invalid type: sequence, expected struct Environment" },
        { "id and name", "id: e1\nname: Dev\n", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = codec::from_yaml<Environment>(c.yaml);
        if (std::string_view(c.error_start).empty()) {
            ASSERT_TRUE(read) << read.error().message();
            EXPECT_EQ(*read, (Environment { "e1", "Dev", "", {} }));
            EXPECT_EQ(codec::to_json_compact(*read), R"({"id":"e1","name":"Dev","color":"","variables":[]})");
            continue;
        }
        ASSERT_FALSE(read);
        EXPECT_TRUE(read.error().message().starts_with(c.error_start)) << read.error().message();
    }
}

TEST(EnvironmentRecord, SurvivesItsFile)
{
    quoll::test::TempFolder folder;
    Environment environment { "e1", "Staging: EU", "#ff8800",
        { { "token", "", true, true, false, "6f1c2b1e-0000-4000-8000-000000000005" }, { "n", "true", false, false, true, "" } } };
    auto path = folder.path() / ".env" / "staging.env.yaml";
    ASSERT_TRUE(quoll::store::write_yaml(path, environment));
    auto read = quoll::store::read_yaml<Environment>(path);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, environment);
}
