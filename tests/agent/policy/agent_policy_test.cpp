/*
 * Checks how the agent policy is read from and written to `agent-policy.json`: the exact text
 * saved, the defaults for absent keys, and what happens when the file or its folder can't be used.
 * A missing file and an unreadable one are kept apart: the first gives `WhenNoPrompt::Allow`, the
 * second `WhenNoPrompt::Deny`. Reading leaves a bad file where it is; the next real save moves it
 * to a `.corrupt-` name before writing. Each test builds a `DataFolder` before its first load or
 * save, since that object decides where the policy lives.
 */
#include "agent/policy/agent_policy.h"

#include "codec/codec.h"
#include "agent/data_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using quoll::agent_policy::AgentPolicy;
using quoll::agent_policy::Binding;
using quoll::agent_policy::OriginPattern;
using quoll::agent_policy::Placement;
using quoll::agent_writes::RuleDecision;
using quoll::agent_writes::WhenNoPrompt;
using quoll::agent_writes::WhenOpen;
using quoll::agent_writes::WriteRule;
using quoll::test::DataFolder;
using quoll::test::read_file_text;

// Records a failure for a bad pattern but still returns a default one, so the calling test runs
// on. `EXPECT_TRUE` is needed here because the fatal `ASSERT_` macros only work in functions
// returning void.
static OriginPattern policy_pattern(const char* text)
{
    auto parsed = OriginPattern::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(OriginPattern {});
}

// The iterator throws if the folder is missing and yields entries in no fixed order, so callers
// check for exactly one result before they use the first.
static std::vector<fs::path> files_starting_with(const fs::path& folder, const std::string& prefix)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(prefix))
            found.push_back(entry.path());
    return found;
}

// The `writes` settings are saved even at their defaults, whereas an empty `write_rules` leaves
// out the `writeRules` key altogether.
TEST(AgentPolicy, WithoutAFileIsEmptyAndSavesBindingsButNoRules)
{
    DataFolder data;
    AgentPolicy policy = AgentPolicy::load();
    EXPECT_TRUE(policy.bindings.empty());
    EXPECT_EQ(policy.writes.when_open, WhenOpen::Ask);
    EXPECT_EQ(policy.writes.when_no_prompt, WhenNoPrompt::Allow);
    EXPECT_TRUE(policy.write_rules.empty());

    // The data folder does not exist yet: saving creates it.
    ASSERT_FALSE(fs::exists(data.app()));
    ASSERT_TRUE(policy.save().has_value());
    EXPECT_EQ(read_file_text(data.file("agent-policy.json")),
        "{\n"
        "  \"bindings\": {},\n"
        "  \"writes\": {\n"
        "    \"whenOpen\": \"ask\",\n"
        "    \"whenNoPrompt\": \"allow\"\n"
        "  }\n"
        "}");
}

// Entries are added out of order on purpose, to show that the file's order comes from the keys.
// Sorting is by byte, so `Alpha` precedes `alpha`, and rule `aa` precedes `bb`.
TEST(AgentPolicy, WritesBindingsInReferenceOrderWithLabelsOnlyWhenSet)
{
    DataFolder data;
    AgentPolicy policy;
    // The empty label leaves out the `label` key, while the origins keep the order given here
    // instead of being sorted.
    policy.bindings["zeta"] = Binding { "", { policy_pattern("https://api.example.com"), policy_pattern("http://localhost:3000") }, { Placement::Query } };
    // Explicitly empty placements are saved as `[]` and stay empty on reading; they are not
    // replaced by the defaults.
    policy.bindings["Alpha"] = Binding { "{{token}}", {}, {} };
    policy.bindings["alpha"] = Binding { "Bearer token · Get users", { policy_pattern("https://*.example.com:8443") }, quoll::agent_policy::default_placements() };
    policy.writes = { WhenOpen::Deny, WhenNoPrompt::AllowListed };
    policy.write_rules["/w"]["bb"] = WriteRule { RuleDecision::Deny, "b.request.yaml", "B", "DELETE", 2 };
    // The lower-case method and the empty name are saved as they are: a rule's name is written
    // even when empty, unlike a binding's label.
    policy.write_rules["/w"]["aa"] = WriteRule { RuleDecision::Allow, "a.request.yaml", "", "post", 1 };
    ASSERT_TRUE(policy.save().has_value());

    EXPECT_EQ(read_file_text(data.file("agent-policy.json")), R"({
  "bindings": {
    "Alpha": {
      "label": "{{token}}",
      "origins": [],
      "placements": []
    },
    "alpha": {
      "label": "Bearer token · Get users",
      "origins": [
        "https://*.example.com:8443"
      ],
      "placements": [
        "auth",
        "header",
        "tls"
      ]
    },
    "zeta": {
      "origins": [
        "https://api.example.com",
        "http://localhost:3000"
      ],
      "placements": [
        "query"
      ]
    }
  },
  "writes": {
    "whenOpen": "deny",
    "whenNoPrompt": "allowListed"
  },
  "writeRules": {
    "/w": {
      "aa": {
        "decision": "allow",
        "path": "a.request.yaml",
        "name": "",
        "method": "post",
        "decidedAtMs": 1
      },
      "bb": {
        "decision": "deny",
        "path": "b.request.yaml",
        "name": "B",
        "method": "DELETE",
        "decidedAtMs": 2
      }
    }
  }
})");
    // Reading the file back must give an equal policy, so whatever the writer leaves out has to
    // match the reader's default.
    EXPECT_EQ(AgentPolicy::load(), policy);
}

// Every key here may be absent, and each falls back on its own: setting only `whenOpen` to deny
// leaves `whenNoPrompt` at allow.
TEST(AgentPolicy, ReadsMissingKeysAsTheirDefaults)
{
    struct Case {
        const char* name;
        const char* file;
        AgentPolicy expected;
    };
    AgentPolicy bare_binding;
    // A default `Binding` already carries the default placements, which is why a binding read from
    // `{}` equals it.
    bare_binding.bindings["r1"] = Binding {};
    AgentPolicy deny_open;
    deny_open.writes.when_open = WhenOpen::Deny;
    AgentPolicy listed;
    listed.writes.when_no_prompt = WhenNoPrompt::AllowListed;
    listed.bindings["r"] = Binding { "L", { policy_pattern("https://h") }, { Placement::Body, Placement::Path } };

    const Case cases[] = {
        { "empty object", "{}", AgentPolicy {} },
        { "binding without keys", R"({"bindings":{"r1":{}}})", bare_binding },
        { "one write setting", R"({"writes":{"whenOpen":"deny"}})", deny_open },
        { "empty write settings", R"({"writes":{}})", AgentPolicy {} },
        { "unknown keys ignored", R"({"extra":1,"writes":{"whenNoPrompt":"allowListed","x":2},"bindings":{"r":{"label":"L","origins":["https://h:443/"],"placements":["body","path"],"y":[]}}})", listed },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataFolder data;
        data.write("agent-policy.json", c.file);
        EXPECT_EQ(AgentPolicy::load(), c.expected);
    }

    // Written back, the bare binding gains its default placements and no label.
    DataFolder data;
    ASSERT_TRUE(bare_binding.save().has_value());
    auto written = nlohmann::json::parse(read_file_text(data.file("agent-policy.json")));
    // Comparing parsed JSON ignores the order of keys but still fails on an extra one, so this
    // also proves that no `label` was written.
    EXPECT_EQ(written["bindings"]["r1"], nlohmann::json::parse(R"({"origins":[],"placements":["auth","header","tls"]})"));
}

// A single bad value anywhere discards the whole policy, including parts that would read well
// alone.
TEST(AgentPolicy, AnInvalidFileReadsAsEmptyWithWritesThatFailSafe)
{
    struct Case {
        const char* name;
        const char* file;
        // Left empty for the truncated file, so that case accepts any parser wording.
        const char* reason; // the start of the reading error on standard error
    };
    const Case cases[] = {
        { "truncated", "{", "" },
        { "placement names are case-sensitive", R"({"bindings":{"r":{"placements":["Header"]}}})", "unknown variant `Header`" },
        { "plain http to a remote host", R"({"bindings":{"r":{"origins":["http://example.com"]}}})", "`http://example.com`: plain http is only allowed for localhost; use https" },
        { "rule without its time", R"({"writeRules":{"/w":{"h":{"decision":"allow","path":"p","name":"n","method":"POST"}}}})", "missing field `decidedAtMs`" },
        { "enumeration in the wrong case", R"({"writes":{"whenOpen":"Ask"}})", "unknown variant `Ask`" },
        { "top-level key twice", R"({"bindings":{},"bindings":{}})", "duplicate field `bindings`" },
        { "binding key twice", R"({"bindings":{"r":{"label":"a","label":"b"}}})", "duplicate field `label`" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataFolder data;
        data.write("agent-policy.json", c.file);
        // Capture has to start before the load, because the diagnostic is printed while loading.
        testing::internal::CaptureStderr();
        AgentPolicy policy = AgentPolicy::load();
        std::string diagnostics = testing::internal::GetCapturedStderr();

        EXPECT_TRUE(policy.bindings.empty());
        EXPECT_TRUE(policy.write_rules.empty());
        // Not the "allow" of an empty policy: nothing writes without the user.
        EXPECT_EQ(policy.writes.when_open, WhenOpen::Ask);
        EXPECT_EQ(policy.writes.when_no_prompt, WhenNoPrompt::Deny);
        // The text stops inside the open parenthesis, so the reason must follow the path directly;
        // the closing part is checked separately.
        std::string expected_start = "agent policy at " + data.file("agent-policy.json").string() + " is unreadable (" + c.reason;
        EXPECT_TRUE(diagnostics.starts_with(expected_start)) << diagnostics;
        EXPECT_TRUE(diagnostics.ends_with("); treating it as empty\n")) << diagnostics;
        EXPECT_EQ(read_file_text(data.file("agent-policy.json")), c.file) << "loading never changes the file";
    }
}

TEST(AgentPolicy, AnUnusableFileIsKeptAsideByTheNextSave)
{
    DataFolder data;
    // `whenOpen` is valid here, but the misspelt placement spoils the file, so its `allow` must
    // not reach the loaded policy.
    const std::string broken = R"({"bindings":{"r":{"placements":["Header"]}},"writes":{"whenOpen":"allow"}})";
    data.write("agent-policy.json", broken);

    // A change that changes nothing writes nothing and moves nothing.
    testing::internal::CaptureStderr();
    // Returning false from the callback means there is nothing to save, which counts as success
    // and not as an error.
    ASSERT_TRUE(quoll::agent_policy::update([](AgentPolicy&) { return false; }).has_value());
    EXPECT_EQ(read_file_text(data.file("agent-policy.json")), broken);
    EXPECT_TRUE(files_starting_with(data.app(), "agent-policy.json.corrupt-").empty());

    // The callback receives the policy as loaded from the broken file, empty and with the denying
    // settings, and returning true triggers the save that moves the old file.
    ASSERT_TRUE(quoll::agent_policy::update([](AgentPolicy& policy) {
        EXPECT_EQ(policy.writes.when_no_prompt, WhenNoPrompt::Deny);
        policy.bindings["new"] = Binding { "N", { policy_pattern("https://h") }, { Placement::Auth } };
        return true;
    }).has_value());
    (void)testing::internal::GetCapturedStderr();

    auto aside = files_starting_with(data.app(), "agent-policy.json.corrupt-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file_text(aside[0]), broken);
    // Cuts off the known prefix; what remains must contain digits only.
    std::string stamp = aside[0].filename().string().substr(std::string("agent-policy.json.corrupt-").size());
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;

    AgentPolicy saved = AgentPolicy::load();
    EXPECT_EQ(saved.bindings.size(), 1u);
    // The denying settings are now stored in a valid file. Without that, replacing the broken file
    // would quietly turn `whenNoPrompt` back to allow.
    EXPECT_EQ(saved.writes, quoll::agent_policy::fail_safe_writes());
}

// The folder has something in it, so a file can't simply be renamed over it; it must be moved away
// first.
TEST(AgentPolicy, AFolderInThePolicysPlaceIsKeptAsideToo)
{
    DataFolder data;
    fs::create_directories(data.file("agent-policy.json") / "inside");
    EXPECT_EQ(AgentPolicy::load().writes, quoll::agent_policy::fail_safe_writes());
    // Calls `save` directly on a new policy, which shows that moving the old entry aside does not
    // depend on `update`.
    ASSERT_TRUE(AgentPolicy {}.save().has_value());
    EXPECT_TRUE(fs::is_regular_file(data.file("agent-policy.json")));
    auto aside = files_starting_with(data.app(), "agent-policy.json.corrupt-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(fs::is_directory(aside[0] / "inside"));
}

TEST(AgentPolicy, ReportsWhyItCouldNotSave)
{
    {
        // With no base folder there is no path and so no unreadable file: loading gives the
        // ordinary empty policy, not the denying one.
        DataFolder data;
        data.remove_base();
        EXPECT_FALSE(quoll::agent_policy::policy_path().has_value());
        EXPECT_EQ(AgentPolicy::load(), AgentPolicy {});
        auto saved = AgentPolicy {}.save();
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().message(), "can't locate the app data directory");
    }
    {
        // The application's folder is a file, so nothing can be created in it.
        DataFolder data;
        data.scratch().write("data/" + data.app().filename().string(), "not a folder");
        auto saved = AgentPolicy {}.save();
        ASSERT_FALSE(saved.has_value());
        EXPECT_TRUE(saved.error().message().starts_with("can't save the agent policy: ")) << saved.error().message();
    }
}
