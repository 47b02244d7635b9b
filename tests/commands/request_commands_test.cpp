/*
 * Tests the request commands: building a spec from the editor's request, sending it, cancelling
 * it, previewing it, auditing variables and running value scripts. Most tests share a fixture that
 * opens a workspace and starts a local httpbin, then pass the output of build_spec on to
 * execute_request or render_request. Trust is the thread through many of them: a script that has
 * not been trusted is left out and, on a successful send, noted in the logs. Sends that must
 * overlap go through dispatch with a recording reply, since the fixture's own call hands back one
 * answer at a time.
 */
#include "command_fixture.h"
#include "commands/request_commands.h"

#include "engine/http/cancellation.h"
#include "engine/peer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace quoll::commands {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Fills the note's placeholder, so the expected text follows the constant. The constant has to
// contain "{}": without it find gives npos and replace throws.
static std::string note_for(std::string_view label)
{
    std::string note(SCRIPT_NOT_ENABLED_NOTE);
    return note.replace(note.find("{}"), 2, label);
}

class RequestCommandsTest : public ::testing::Test {
protected:
    // Opens the workspace that build_spec and the audit check their paths against. A failed ASSERT
    // in SetUp keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(test::secret_store_ready()) << "no private gnome-keyring could be started";
        app.value("create_workspace", { { "root", root() }, { "name", "R" }, { "seedSample", false } });
    }
    std::string root() const { return (folder.path() / "ws").string(); }

    // The editor's request for `path` on httpbin, with a variable in its URL.
    json request(const std::string& path, const std::string& pre_script = "", const std::string& post_script = "")
    {
        // The query value {{who}} resolves through the request's own variable, so "/get" is sent
        // as "/get?who=quoll" and httpbin echoes it back under "args".
        return { { "id", "r1" }, { "name", "Echo" }, { "method", "get" }, { "url", httpbin.url("http", "127.0.0.1", path) },
            { "query", json::array({ { { "key", "who" }, { "value", "{{who}}" } } }) },
            { "variables", json::array({ { { "key", "who" }, { "value", "quoll" } } }) },
            { "preScript", pre_script }, { "postScript", post_script } };
    }

    json build(const json& editor_request)
    {
        // The unused keys are still sent, as null or empty arrays: leaving out globals, for one,
        // is an error of its own.
        return app.value("build_spec",
            { { "root", root() }, { "path", "" }, { "request", editor_request }, { "env", nullptr },
                { "globals", json::array() }, { "extra", json::array() } });
    }

    test::TempFolder folder { "quoll-commands-request" };
    test::CommandFixture app;
    test::Peer httpbin = test::start_httpbin();
};

TEST_F(RequestCommandsTest, BuiltSpecIsSentWithEveryUntrustedScriptLeftOutAndNoted)
{
    const std::string pre = "pm.variables.set('who', 'pre-script');";
    const std::string post = "console.log('post-response script ran');";
    // One round of the send: the scripts trusted beforehand, the notes expected at the end of the
    // logs, and whether the post-response script printed its line.
    struct Case {
        const char* name;
        std::vector<std::string> trusted;
        std::vector<std::string> notes;
        bool post_ran;
    };
    // The order of the rows matters. Both run on one fixture and trust given in a round stays, so
    // the row that trusts nothing has to come first.
    const Case cases[] = {
        { "both untrusted", {}, { note_for("Pre-request"), note_for("Post-response") }, false },
        { "post trusted", { post }, { note_for("Pre-request") }, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.value("trust_scripts", { { "scripts", c.trusted } });
        json spec = build(request("/get", pre, post));
        EXPECT_EQ(spec["method"], "get");
        EXPECT_EQ(spec["vars"]["who"], "quoll");
        auto response = app.value("execute_request", { { "spec", spec } });
        EXPECT_EQ(response["status"], 200);
        // The pre-request script did not run: the variable kept its value.
        EXPECT_EQ(json::parse(response["body"].get<std::string>())["args"]["who"], "quoll");
        std::vector<std::string> logs = response["logs"];
        // Guards the iterator arithmetic below: with fewer logs than notes, end() minus the count
        // would point before the beginning.
        ASSERT_GE(logs.size(), c.notes.size());
        // Notes come last in the logs, so the tail is compared: the last two lines in the first
        // round, the last one in the second.
        EXPECT_EQ(std::vector<std::string>(logs.end() - c.notes.size(), logs.end()), c.notes);
        EXPECT_EQ(std::count(logs.begin(), logs.end(), "post-response script ran"), c.post_ran ? 1 : 0);
    }

    // A script edited by one character is untrusted again.
    json edited = build(request("/get", "", post + " "));
    auto response = app.value("execute_request", { { "spec", edited } });
    EXPECT_EQ(response["logs"].back(), note_for("Post-response"));

    // A failed send answers with the engine's text alone.
    json failing = build(request("/get", pre));
    // Points the built spec at a port where no server is expected to listen. The pre-request
    // script was never trusted, so a note would be due if failures carried one.
    failing["url"] = "http://127.0.0.1:" + std::to_string(test::free_port()) + "/";
    std::string error = app.error("execute_request", { { "spec", failing } });
    EXPECT_EQ(error.find("script was not run"), std::string::npos) << error;
}

TEST_F(RequestCommandsTest, BuildSpecChecksItsPaths)
{
    // Complete arguments with just the root and the path left open, so a refusal can be put down
    // to one of those two.
    auto arguments = [&](const std::string& root_argument, const std::string& path) {
        return json { { "root", root_argument }, { "path", path }, { "request", request("/get") }, { "env", nullptr },
            { "globals", json::array() }, { "extra", json::array() } };
    };
    // The temporary folder is the parent of the open workspace, and a parent does not count as
    // inside it.
    EXPECT_EQ(app.error("build_spec", arguments(folder.path().string(), "")), "path is outside the open workspace");
    // Here the root is right but the file lies one level above it, so the path is checked
    // separately from the root.
    EXPECT_EQ(app.error("build_spec", arguments(root(), folder.path().string() + "/x.request.yaml")),
        "path is outside the open workspace");
    // env and extra are missing as well, but the error names globals.
    EXPECT_EQ(app.error("build_spec", { { "root", root() }, { "path", "" }, { "request", request("/get") } }),
        "invalid args `globals` for command `build_spec`: command build_spec missing required key globals");
    // The test creates neither the folder "sub" nor the file, so a path inside the workspace need
    // not exist yet.
    EXPECT_TRUE(app.call("build_spec", arguments(root(), root() + "/sub/x.request.yaml")).ok);
}

// A reply that records the order answers arrive in.
class Arrivals {
public:
    // The returned reply keeps a plain pointer to this object, so the object has to outlive each
    // send it was given to. The label is copied. Use a new label for each call: a repeated one is
    // added to the order again, but emplace keeps the first answer.
    Reply reply_as(std::string label)
    {
        return [this, label](Answer answer) {
            std::lock_guard lock(m_mutex);
            m_order.push_back(label);
            m_answers.emplace(label, std::move(answer));
            m_arrived.notify_all();
        };
    }
    // Blocks until an answer under this label has arrived, with no time limit, so a send that
    // never answers hangs the test. The answer is copied and stays stored, so asking again returns
    // at once.
    Answer wait_for(const std::string& label)
    {
        std::unique_lock lock(m_mutex);
        m_arrived.wait(lock, [&] { return m_answers.contains(label); });
        return m_answers.at(label);
    }
    std::vector<std::string> order()
    {
        std::lock_guard lock(m_mutex);
        return m_order;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<std::string> m_order;
    std::map<std::string, Answer> m_answers;
};

TEST_F(RequestCommandsTest, ASlowSendIsOvertakenByPingAndEndsWhenCancelled)
{
    // httpbin holds this answer back for ten seconds, which leaves ample room for the ping and the
    // cancel.
    json spec = build(request("/delay/10"));
    Arrivals arrivals;
    ASSERT_TRUE(dispatch(Call { "execute_request", Body::json(json { { "spec", spec }, { "requestId", "slow-1" } }.dump()),
                             arrivals.reply_as("send") },
        app.services()));
    ASSERT_TRUE(dispatch(Call { "ping", Body::json("{}"), arrivals.reply_as("ping") }, app.services()));
    // Checked without waiting: ping has answered by the time its dispatch returns, while the send
    // is still open.
    EXPECT_EQ(arrivals.order(), std::vector<std::string> { "ping" });

    // Readiness, not timing: the send registers its id when its task starts.
    while (!engine::is_registered("slow-1"))
        std::this_thread::yield();
    // Cancelling an id that is not registered does nothing, so without the wait above the cancel
    // could come too early and be lost.
    EXPECT_EQ(app.value("cancel_request", { { "requestId", "slow-1" } }), json());
    EXPECT_EQ(arrivals.wait_for("send"), error_answer("request cancelled", "engine.Cancelled"));
    EXPECT_EQ(arrivals.order(), (std::vector<std::string> { "ping", "send" }));
    // The id is already released when the answer arrives, so no second wait is needed here.
    EXPECT_FALSE(engine::is_registered("slow-1"));

    // Unknown and finished ids change nothing.
    EXPECT_EQ(app.value("cancel_request", { { "requestId", "slow-1" } }), json());
    EXPECT_EQ(app.value("cancel_request", { { "requestId", "never-sent" } }), json());
}

// Two sends under one id: the earlier one ending must not take the later
// one's entry with it, or the later send could no longer be cancelled.
TEST_F(RequestCommandsTest, AnEarlierSendEndingLeavesTheLaterSendCancellable)
{
    Arrivals arrivals;
    // Starts a send under the shared id and does not wait for its answer. The lambda returns
    // nothing because ASSERT_TRUE needs a void function.
    auto send = [&](const char* path, const char* label) {
        json arguments = { { "spec", build(request(path)) }, { "requestId", "shared-id" } };
        ASSERT_TRUE(dispatch(Call { "execute_request", Body::json(arguments.dump()), arrivals.reply_as(label) },
            app.services()));
    };
    send("/delay/1", "earlier");
    // Makes sure the first send holds the id before the second one starts; otherwise their roles
    // could be swapped.
    while (!engine::is_registered("shared-id"))
        std::this_thread::yield();
    // The delays fix the order of the endings: one second against ten, so the earlier send
    // finishes while the later one is still waiting.
    send("/delay/10", "later");
    Answer earlier = arrivals.wait_for("earlier");
    EXPECT_TRUE(earlier.ok) << earlier.json;
    // The earlier send is done, so the entry still found here belongs to the later one.
    EXPECT_TRUE(engine::is_registered("shared-id"));
    app.value("cancel_request", { { "requestId", "shared-id" } });
    // Shows that the remaining entry really works: the cancel reached the later send, which would
    // otherwise have ended with a normal response.
    EXPECT_EQ(arrivals.wait_for("later"), error_answer("request cancelled", "engine.Cancelled"));
    EXPECT_FALSE(engine::is_registered("shared-id"));
}

TEST_F(RequestCommandsTest, PreviewsAndTheAudit)
{
    // A name without a value is left exactly as written, inner blanks included, so the user can
    // see what is missing.
    EXPECT_EQ(app.value("substitute_vars", { { "texts", { "{{a}}-{{ missing }}", "plain" } }, { "vars", { { "a", "1" } } } }),
        json({ "1-{{ missing }}", "plain" }));
    EXPECT_EQ(app.value("substitute_vars", { { "texts", json::array() }, { "vars", json::object() } }), json::array());

    json spec = build(request("/get"));
    auto rendered = app.value("render_request", { { "spec", spec } });
    // The spec keeps the editor's lower-case "get"; the preview shows the method in upper case and
    // the query already joined to the URL.
    EXPECT_EQ(rendered["method"], "GET");
    EXPECT_EQ(rendered["url"], httpbin.url("http", "127.0.0.1", "/get?who=quoll"));

    auto report = app.value("audit_variables", { { "workspaceRoot", root() } });
    EXPECT_TRUE(report.contains("unused") && report.contains("unset") && report.contains("duplicates")) << report;
    EXPECT_EQ(app.value("remove_unused_variables", { { "workspaceRoot", root() }, { "envId", "globals" } }), json());
    // The audit applies the same workspace check as build_spec: the parent folder is refused.
    EXPECT_EQ(app.error("audit_variables", { { "workspaceRoot", folder.path().string() } }),
        "path is outside the open workspace");
}

TEST(RequestCommandsNoWorkspace, ValueScriptsWithTheirLimits)
{
    test::CommandFixture app;
    // "1", blanks, "+1": the expression's length is the blanks plus three.
    auto padded = [](size_t length) { return "1" + std::string(length - 3, ' ') + "+1"; };
    // A row sets either value or error, not both; the loop picks its check by whether value is
    // set.
    struct Case {
        const char* name;
        std::string expr;
        json vars;
        std::optional<std::string> value;
        std::optional<std::string> error;
    };
    // The result is text in each successful row: 6 * 7 gives the string "42", and undefined and
    // null both give an empty string. The limit is inclusive, so 65536 bytes still run and 65537
    // are refused.
    const Case cases[] = {
        { "arithmetic", "6 * 7", json::object(), "42", std::nullopt },
        { "a variable of the map", "pm.variables.get('a') + '!'", { { "a", "x" } }, "x!", std::nullopt },
        { "undefined", "undefined", json::object(), "", std::nullopt },
        { "null", "null", json::object(), "", std::nullopt },
        { "exactly the limit", padded(65'536), json::object(), "2", std::nullopt },
        { "one byte over", padded(65'537), json::object(), std::nullopt,
            "value script too long (65537 bytes; max 65536)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = app.call("eval_value", { { "expr", c.expr }, { "vars", c.vars } });
        // Compares the whole answer, so a number sent back as a bare 42 instead of a quoted string
        // would fail.
        if (c.value)
            EXPECT_EQ(answer, (Answer { true, json(*c.value).dump() }));
        else
            EXPECT_EQ(answer, error_answer(*c.error, "scripting.ValueScriptTooLong"));
    }
    std::string thrown = app.error("eval_value", { { "expr", "(() => { throw new Error('boom'); })()" }, { "vars", json::object() } });
    // Only the thrown message is looked for, so the wording around it can change freely.
    EXPECT_NE(thrown.find("boom"), std::string::npos) << thrown;
}

TEST(RequestCommandsNoWorkspace, ResolveVarsNeedsNoWorkspaceAndRunsOnlyTrustedScripts)
{
    test::CommandFixture app;
    // Later scopes win: "a" is "outer" in the first and "inner" in the second, so it resolves to
    // "inner", while "b" exists just in the first and is kept.
    json scopes = json::array({
        json::array({ { { "key", "a" }, { "value", "outer" } }, { { "key", "b" }, { "value", "kept" } } }),
        json::array({ { { "key", "a" }, { "value", "inner" } },
            { { "key", "computed" }, { "value", "'v' + (1 + 1)" }, { "script", true } } }),
    });
    auto untrusted = app.value("resolve_vars", { { "scopes", scopes } });
    // An untrusted script value resolves to an empty string. Its key stays in the map and the call
    // does not fail.
    EXPECT_EQ(untrusted, json({ { "a", "inner" }, { "b", "kept" }, { "computed", "" } }));
    // Trust goes by the script's text, so this string has to match the value in the scope
    // character for character. It then runs as 'v' + 2, giving "v2".
    app.value("trust_scripts", { { "scripts", { "'v' + (1 + 1)" } } });
    EXPECT_EQ(app.value("resolve_vars", { { "scopes", scopes } })["computed"], "v2");
}

}
}
