/*
 * Checks how `resolve_scopes` folds an ordered list of scopes into one map of names and values.
 * Definitions are taken in order, so a later enabled one replaces an earlier one, and a value
 * script sees the names folded before it. The small builders make the three kinds of variable,
 * `fold` runs the call and unwraps its result, and `scripted` supplies a script double that runs
 * the listed expressions and can log them. Tests that need stored secrets use a fixture around the
 * process-wide store.
 */
#include "vars/resolve_scopes.h"

#include "process_secrets.h"
#include "value_scripts_double.h"

#include <gtest/gtest.h>

namespace store = quoll::store;
namespace vars = quoll::vars;
using quoll::test::process_secrets_ready;
using quoll::test::ScriptLog;
using quoll::test::scripted;
using quoll::test::store_secret;
using store::Variable;

namespace {

// `Variable` is filled by position: key, value, enabled, secret flag, script flag, reference. A
// change of that order could still compile, as the three flags share a type.
Variable plain(std::string key, std::string value, bool enabled = true)
{
    return Variable { std::move(key), std::move(value), enabled, false, false, "" };
}

// `value` counts only when `reference` is empty; with a reference the text comes from the store,
// even if nothing is found there.
Variable secret(std::string key, std::string reference, std::string value = "")
{
    return Variable { std::move(key), std::move(value), true, true, false, std::move(reference) };
}

Variable script(std::string key, std::string expression, bool secret_flag = false)
{
    return Variable { std::move(key), std::move(expression), true, secret_flag, true, "" };
}

// A failed fold is recorded as a test failure and gives an empty map, so callers can compare or
// look up names without unwrapping. A test that expects an error has to call `resolve_scopes`
// itself.
vars::VarMap fold(store::Scopes scopes, const vars::ValueScripts& scripts,
    vars::ScriptSecrets access = vars::ScriptSecrets::Hidden)
{
    auto folded = store::resolve_scopes(std::move(scopes), scripts, access);
    EXPECT_TRUE(folded.has_value()) << (folded ? "" : folded.error().message());
    return folded ? *folded : vars::VarMap {};
}

TEST(ResolveScopes, LaterEnabledDefinitionsWin)
{
    struct Row {
        const char* name;
        store::Scopes scopes;
        vars::VarMap expected;
    };
    const std::vector<Row> rows = {
        { "second scope wins", { { plain("a", "1") }, { plain("a", "2") } }, { { "a", "2" } } },
        { "disabled second definition leaves the first", { { plain("a", "1") }, { plain("a", "2", false) } },
            { { "a", "1" } } },
        { "later entry of one scope wins", { { plain("a", "1"), plain("a", "3") } }, { { "a", "3" } } },
        { "empty name skipped even when enabled", { { plain("", "x"), plain("b", "") } }, { { "b", "" } } },
        { "secret without a reference folds to its own value", { { secret("s", "", "inline") } },
            { { "s", "inline" } } },
    };
    auto scripts = scripted({});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(fold(row.scopes, scripts), row.expected);
    }
}

TEST(ResolveScopes, ValueScriptsSeeOnlyWhatWasFoldedBefore)
{
    ScriptLog log;
    // The expression `see:name` yields the value the script can see under that name, or
    // `<absent>`. The two spaces of `blank` are not listed here and still appear in the log, so a
    // blank expression needs no trust.
    auto scripts = scripted({ "see:later", "see:a", "text:computed" }, &log);
    auto folded = fold({ { plain("a", "1"), script("early", "see:later"), script("b", "see:a") },
                           { plain("later", "L"), script("c", "text:computed"), script("blank", "  ") } },
        scripts);
    // `later` is defined in the second scope, after `early` has run, so `early` misses it although
    // the finished map contains it.
    EXPECT_EQ(folded.at("early"), "<absent>");
    EXPECT_EQ(folded.at("b"), "1");
    EXPECT_EQ(folded.at("c"), "computed");
    EXPECT_EQ(folded.at("blank"), "");
    EXPECT_EQ(log.evaluated, (std::vector<std::string> { "see:later@1000", "see:a@1000", "text:computed@1000", "  @1000" }));
}

TEST(ResolveScopes, UntrustedScriptFoldsToEmptyTextSilently)
{
    ScriptLog log;
    testing::internal::CaptureStderr();
    auto folded = fold({ { script("x", "text:never") } }, scripted({}, &log));
    // Being untrusted is not a failure: the name stays with empty text and nothing is reported,
    // unlike a script that runs and throws.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(folded, (vars::VarMap { { "x", "" } }));
    EXPECT_TRUE(log.evaluated.empty());
}

TEST(ResolveScopes, FailingScriptWritesOneLineAndFoldingGoesOn)
{
    testing::internal::CaptureStderr();
    auto folded = fold({ { script("bad", "throw:ReferenceError: nope is not defined"), plain("after", "ok") } },
        scripted({ "throw:ReferenceError: nope is not defined" }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "value script for `bad` failed: ReferenceError: nope is not defined\n");
    EXPECT_EQ(folded, (vars::VarMap { { "after", "ok" }, { "bad", "" } }));
}

TEST(ResolveScopes, TrustingNothingRunsOnlyBlankScripts)
{
    auto folded = fold({ { script("blank", " \n"), script("real", "text:x") } }, vars::ValueScripts::trusting_nothing());
    EXPECT_EQ(folded, (vars::VarMap { { "blank", "" }, { "real", "" } }));
}

// A fatal failure in `SetUp` keeps the test body from running, so the tests below may rely on a
// working store.
class ResolveScopesSecrets : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(process_secrets_ready()) << "no private gnome-keyring could be started"; }
};

TEST_F(ResolveScopesSecrets, SecretValuesComeFromTheStoreByReference)
{
    std::string ref = store_secret("stored value");
    // The second reference is freshly made and has no entry. That folds to empty text, without an
    // error and without falling back to `ignored`.
    auto folded = fold({ { secret("known", ref), secret("unknown", quoll::uuid::new_v4(), "ignored") } }, scripted({}));
    EXPECT_EQ(folded, (vars::VarMap { { "known", "stored value" }, { "unknown", "" } }));
}

TEST_F(ResolveScopesSecrets, ScriptsSeeSecretsOnlyWhenAllowed)
{
    std::string ref = store_secret("hunter2");
    auto scripts = scripted({ "see:pw", "see:shown", "text:visible" });
    store::Scopes scopes = {
        { secret("pw", ref), script("peek", "see:pw"), script("shown", "text:visible", true),
            script("peek2", "see:shown") },
    };
    // `Hidden` limits what scripts see, not what the fold returns: `pw` is in the map as `hunter2`
    // while `peek` gets `<absent>`.
    auto hidden = fold(scopes, scripts, vars::ScriptSecrets::Hidden);
    EXPECT_EQ(hidden.at("pw"), "hunter2");
    EXPECT_EQ(hidden.at("peek"), "<absent>");
    EXPECT_EQ(hidden.at("peek2"), "visible") << "a script with the secret flag is not secret";
    auto readable = fold(scopes, scripts, vars::ScriptSecrets::Readable);
    EXPECT_EQ(readable.at("peek"), "hunter2");
}

TEST_F(ResolveScopesSecrets, PlainRedefinitionMakesTheNameVisibleAgain)
{
    std::string ref = store_secret("hidden");
    // Whether a name is hidden follows its latest definition. Were `pw` still marked from the
    // first scope, `peek` would give `<absent>` here.
    auto folded = fold({ { secret("pw", ref) }, { plain("pw", "plain"), script("peek", "see:pw") } },
        scripted({ "see:pw" }));
    EXPECT_EQ(folded.at("peek"), "plain");
}

TEST_F(ResolveScopesSecrets, FailingReadFailsTheFoldEvenWhenReplacedLater)
{
    // The secret is read when the fold reaches it, so the error ends the fold before the plain
    // `mine` could replace the value.
    auto folded = store::resolve_scopes({ { secret("token", "vault.reserved") }, { plain("token", "mine") } },
        scripted({}), vars::ScriptSecrets::Hidden);
    ASSERT_FALSE(folded.has_value());
    EXPECT_EQ(folded.error().code, quoll::secrets::SecretError::Code::Reserved);
}

}
