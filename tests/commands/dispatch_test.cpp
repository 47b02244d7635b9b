/*
 * Checks how a command call travels from its name to its answer. A row is looked up by exact name,
 * the shared object it needs is checked, its arguments are decoded in table order, and then the
 * body runs and its result goes to the reply. The tests enter this path through invoke, dispatch
 * or run_call, and compare whole answers, since the page sees these texts. The last tests follow
 * the error code that travels beside the text, up to the envelope the page receives.
 */
#include "commands/dispatch.h"

#include "command_fixture.h"
#include "commands/launch_path.h"
#include "commands/row_internal.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <stdexcept>

namespace quoll::commands {
namespace {

TEST(Dispatch, PingAnswersWhateverTheBody)
{
    // Nothing is registered, so ping needs no shared object. It also has no argument to decode,
    // which is why broken JSON and raw bytes do it no harm.
    Services services;
    for (const auto& body : { Body::json("{}"), Body::json(R"({"x":[1,2]})"), Body::json("null"), Body::json("not json"),
             Body::bytes("\x01\x02") }) {
        SCOPED_TRACE(body.data);
        EXPECT_EQ(invoke("ping", body, services), (Answer { true, R"("pong from Quoll core v0.3.0")" }));
    }
}

TEST(Dispatch, NamesMatchExactlyByteForByte)
{
    Services services;
    // The name with a zero byte is built with its length, so all five characters are kept. A
    // comparison that stopped at the zero would take it for "ping".
    for (std::string name : std::vector<std::string> { "Ping", " ping", "ping ", "pin", "pingg", "",
             std::string("ping\0", 5), std::string(200, 'p') }) {
        SCOPED_TRACE(name);
        // A false result from dispatch means that nobody has answered yet, so a reply that runs
        // here is a failure in itself.
        Call call { name, Body::json("{}"), [](Answer) { ADD_FAILURE() << "a call not taken was answered"; } };
        // std::move is only a cast. The name and reply can still be read below because dispatch
        // must not take anything out of the call before it has found a row.
        EXPECT_FALSE(dispatch(std::move(call), services));
        // The call is left whole for the shell to answer.
        EXPECT_EQ(call.name, name);
        EXPECT_TRUE(call.reply);
        // Where dispatch hands an unknown call back, invoke turns it into an error answer.
        EXPECT_EQ(invoke(name, nlohmann::json::object(), services),
            error_answer("Command " + name + " not found"));
    }
}

TEST(Dispatch, EveryRowIsFoundByItsOwnNameOnly)
{
    for (const auto& row : rows()) {
        // Comparing addresses also proves that names are unique: if two rows shared a name, the
        // lookup could return just one of them and the other would fail here.
        EXPECT_EQ(find_row(row.name), &row);
        std::string longer = std::string(row.name) + "x";
        // This expects no row at all, so it would fail if a command were ever named like another
        // one with an added "x".
        EXPECT_EQ(find_row(longer), nullptr);
        std::string shorter(row.name.substr(0, row.name.size() - 1));
        // The shortened name may belong to a different command, so the check is that this row is
        // not found, rather than that nothing is.
        EXPECT_NE(find_row(shorter), &row);
    }
}

TEST(Dispatch, UnregisteredSharedObjectFailsTheCallNamingIt)
{
    Services services;
    EXPECT_EQ(invoke("take_launch_path", nlohmann::json::object(), services),
        error_answer("command take_launch_path needs the shared object LaunchPath, which is not registered"));
    // Checked before any argument is read.
    EXPECT_EQ(invoke("open_workspace", nlohmann::json::object(), services),
        error_answer("command open_workspace needs the shared object WorkspaceGuard, which is not registered"));
    launch::LaunchPath launch;
    services.launch_path = &launch;
    launch.set("/some/folder");
    // Taking the path also clears it, so the order of these two calls matters: the first gets the
    // folder and the second gets null.
    EXPECT_EQ(invoke("take_launch_path", nlohmann::json::object(), services), (Answer { true, R"("/some/folder")" }));
    EXPECT_EQ(invoke("take_launch_path", nlohmann::json::object(), services), (Answer { true, "null" }));
}

// Arguments are read by the record codec's JSON reader, in table order, and
// the first failure is the answer, wrapped with its key and command. A body
// that gets past decoding runs: with no workspace open, a guarded command
// then answers the guard's error.
TEST(Dispatch, ArgumentDecodingGivesTheExactTexts)
{
    struct Case {
        const char* name;
        const char* command;
        Body body;
        std::string expected;
    };
    const std::string no_workspace = "no workspace is open";
    // 18446744073709551615 is 2^64 - 1, the largest value that fits a u64. 3.0 is refused although
    // it is a whole number, because the reader goes by how the number is written. An optional key
    // may be missing or null, but a wrong type is still an error. A bytes payload is not parsed,
    // even when its bytes are valid JSON.
    const Case cases[] = {
        { "u64 accepted", "delete_history_entry", Body::json(R"({"workspaceRoot":"/w","ts":3,"url":"u"})"), no_workspace },
        { "u64 at its top", "delete_history_entry",
            Body::json(R"({"workspaceRoot":"/w","ts":18446744073709551615,"url":"u"})"), no_workspace },
        { "fraction refused", "delete_history_entry", Body::json(R"({"workspaceRoot":"/w","ts":3.5,"url":"u"})"),
            "invalid args `ts` for command `delete_history_entry`: invalid type: floating point `3.5`, expected u64" },
        { "integral float refused", "delete_history_entry", Body::json(R"({"workspaceRoot":"/w","ts":3.0,"url":"u"})"),
            "invalid args `ts` for command `delete_history_entry`: invalid type: floating point `3.0`, expected u64" },
        { "negative refused", "delete_history_entry", Body::json(R"({"workspaceRoot":"/w","ts":-1,"url":"u"})"),
            "invalid args `ts` for command `delete_history_entry`: invalid value: integer `-1`, expected u64" },
        { "digits in a string refused", "delete_history_entry", Body::json(R"({"workspaceRoot":"/w","ts":"3","url":"u"})"),
            "invalid args `ts` for command `delete_history_entry`: invalid type: string \"3\", expected u64" },
        { "required key missing", "load_history", Body::json(R"({"workspaceRoot":"/w"})"),
            "invalid args `limit` for command `load_history`: command load_history missing required key limit" },
        { "only the first of two missing keys", "move_item", Body::json(R"({"into":true})"),
            "invalid args `srcPath` for command `move_item`: command move_item missing required key srcPath" },
        { "required null refused", "create_request", Body::json(R"({"dir":"/w","name":null})"),
            "invalid args `name` for command `create_request`: invalid type: null, expected a string" },
        { "optional missing", "create_request", Body::json(R"({"dir":"/w","name":"n"})"), no_workspace },
        { "optional null", "create_request", Body::json(R"({"dir":"/w","name":"n","protocol":null})"), no_workspace },
        { "optional of the wrong type", "create_workspace", Body::json(R"({"root":"/w","name":"n","seedSample":"yes"})"),
            "invalid args `seedSample` for command `create_workspace`: invalid type: string \"yes\", expected a boolean" },
        { "unknown members ignored", "rename_workspace", Body::json(R"({"root":"/w","newName":"n","extra":[1,{}]})"),
            no_workspace },
        { "body not an object", "rename_workspace", Body::json(R"(["/w","n"])"),
            "invalid args `root` for command `rename_workspace`: command rename_workspace missing required key root" },
        { "bytes payload", "rename_workspace", Body::bytes(R"({"root":"/w","newName":"n"})"),
            "invalid args `root` for command `rename_workspace`: command rename_workspace expected a value for key root "
            "but the IPC call used a bytes payload" },
        { "bytes payload, optional key", "set_active_workspace", Body::bytes(""),
            "invalid args `root` for command `set_active_workspace`: command set_active_workspace expected a value for "
            "key root but the IPC call used a bytes payload" },
        { "record without a required field", "append_history", Body::json(R"({"workspaceRoot":"/w","entry":{}})"),
            "invalid args `entry` for command `append_history`: missing field `ts`" },
        { "map value not text", "substitute_vars", Body::json(R"({"texts":[],"vars":{"a":1}})"),
            "invalid args `vars` for command `substitute_vars`: invalid type: integer `1`, expected a string" },
        { "list of text holding a number", "untrusted_scripts", Body::json(R"({"scripts":["a",2]})"),
            "invalid args `scripts` for command `untrusted_scripts`: invalid type: integer `2`, expected a string" },
        { "union tag unknown", "untrusted_mcp_command", Body::json(R"({"transport":{"transport":"ftp"}})"),
            "invalid args `transport` for command `untrusted_mcp_command`: unknown variant `ftp`, expected `stdio` or "
            "`http`" },
        { "union tag missing", "untrusted_mcp_command", Body::json(R"({"transport":{"command":"npx"}})"),
            "invalid args `transport` for command `untrusted_mcp_command`: missing field `transport`" },
        { "body not JSON", "rename_workspace", Body::json("{\"root\":"),
            "invalid args `root` for command `rename_workspace`: the argument body is not JSON: " },
    };
    // One fixture serves all rows, and no workspace is ever opened in it. Every row has to end in
    // an error, whether from decoding or from the guard.
    test::CommandFixture fixture;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Answer answer = invoke(c.command, c.body, fixture.services());
        ASSERT_FALSE(answer.ok) << answer.json;
        // An error answer is itself a JSON string. Parsing it removes the escapes, so the expected
        // texts can be written as the user reads them.
        auto text = nlohmann::json::parse(answer.json).get<std::string>();
        // The parser's own message follows the fixed part, so just the beginning is compared. The
        // string_view is needed because == on two char pointers would compare addresses.
        if (std::string_view(c.name) == "body not JSON")
            EXPECT_TRUE(text.starts_with(c.expected)) << text;
        else
            EXPECT_EQ(text, c.expected);
    }
}

// Takes a string so that its row has an argument to decode before the throw. The exception's text
// has to turn up inside the answer.
static int throwing_body(std::string)
{
    throw std::runtime_error("broken invariant");
}

// Fails the test by being run at all; the empty return is there for the compiler.
static std::string unreachable_body(std::string)
{
    ADD_FAILURE() << "the body ran although its argument was missing";
    return {};
}

// Whatever happens inside a body, the caller gets exactly one answer.
TEST(Dispatch, ABodyThatThrowsStillAnswersWithAnErrorText)
{
    Services services;
    for (auto mode : { Mode::Immediate, Mode::Task }) {
        for (auto runs : { Runs::Inline, Runs::Blocking, Runs::KeyringBounded }) {
            // Two of the six pairs are left out: an immediate row that blocks, and a task bounded
            // by the keyring. Immediate rows are tried inline and keyring-bounded, tasks inline
            // and blocking.
            if ((mode == Mode::Immediate && runs == Runs::Blocking) || (mode == Mode::Task && runs == Runs::KeyringBounded))
                continue;
            // The function is a template argument, and the list of names supplies the key for each
            // of its parameters, here "input" for the one string.
            Row broken = row<&throwing_body>("broken", mode, { "input" }, runs);
            // The answer may arrive after run_call has returned, so the test waits on a future
            // instead of reading a variable.
            std::promise<Answer> answered;
            int answers = 0;
            run_call(broken, Call { "broken", Body::json(R"({"input":"x"})"), [&](Answer answer) {
                // Counted before set_value, which the get below waits for, so the count read after
                // it includes this answer.
                ++answers;
                answered.set_value(std::move(answer));
            } }, services);
            EXPECT_EQ(answered.get_future().get(),
                error_answer("Something went wrong inside Quoll (broken invariant). Try again; if it keeps happening, "
                             "restart Quoll."));
            EXPECT_EQ(answers, 1);
        }
    }
    // With an empty body the decoding fails first, so the caller gets the argument error and the
    // function is never entered.
    Row strict = row<&unreachable_body>("strict", Mode::Task, { "input" }, Runs::Inline);
    std::promise<Answer> answered;
    run_call(strict, Call { "strict", Body::json("{}"), [&](Answer answer) { answered.set_value(std::move(answer)); } },
        services);
    EXPECT_EQ(answered.get_future().get(),
        error_answer("invalid args `input` for command `strict`: command strict missing required key input"));
}

// A failure made by a module's error carries its code beside the unchanged
// text, including through a command's own wrapper; the dispatcher's own
// failures carry none.
TEST(Dispatch, AFailureCarriesTheCodeOfTheModuleErrorThatMadeIt)
{
    test::CommandFixture fixture;
    // An existing folder that holds no workspace, so opening it gets as far as the store and is
    // refused there.
    test::TempFolder plain_folder("quoll-not-a-workspace");
    struct Case {
        const char* name;
        const char* command;
        nlohmann::json arguments;
        // Empty means that the answer must carry no code, as with an argument error, which comes
        // from the dispatcher itself.
        std::optional<std::string> code;
    };
    // A code is the module's name, a dot and the kind of error. The git_status row shows that a
    // wrapper keeps the code of the error beneath it: no workspace is open, so the answer has the
    // guard's code and not one of git's.
    const Case cases[] = {
        { "the store", "open_workspace", { { "root", plain_folder.path().string() } }, "store.NotWorkspace" },
        { "the workspace guard", "load_request", { { "path", "/elsewhere/a.request.yaml" } }, "store.NoWorkspaceOpen" },
        { "the store through git's wrapper", "git_status", { { "root", "/elsewhere" } }, "store.NoWorkspaceOpen" },
        { "host registration", "mcp_add_to_host", { { "host", "Nowhere" }, { "pinned", false } },
            "host_registration.NotOffered" },
        { "the agent broker", "agent_disconnect", { { "id", 987654321 } }, "agent_broker.Gone" },
        { "the script sandbox", "eval_value", { { "expr", "throw new Error('no')" }, { "vars", nlohmann::json::object() } },
            "scripting.Evaluation" },
        { "an argument error", "open_workspace", nlohmann::json::object(), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Uses call because it returns the whole answer with its code; the error helper used
        // further down gives the text alone.
        auto answer = fixture.call(c.command, c.arguments);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.code, c.code) << answer.json;
    }
    // The text is the one the user reads, code or not.
    EXPECT_EQ(fixture.error("mcp_add_to_host", { { "host", "Nowhere" }, { "pinned", false } }),
        "no one-click support for Nowhere \u2014 copy the config instead");
}

TEST(Dispatch, ThePageEnvelopeNamesTheCodeOnlyWhenThereIsOne)
{
    struct Case {
        const char* name;
        Answer answer;
        const char* envelope;
    };
    // The answer's text is already JSON, so it goes into the envelope as it is: {"a":[1]} stays an
    // object, and an error keeps the escapes it has. Without a code the key is left out instead of
    // being null. The envelopes are compared as text, so the order ok, value, code is fixed too.
    const Case cases[] = {
        { "a value", { true, R"({"a":[1]})", std::nullopt }, R"({"ok":true,"value":{"a":[1]}})" },
        { "an error without a code", error_answer("gone \"now\""), R"({"ok":false,"value":"gone \"now\""})" },
        { "an error with its code", error_answer("not a workspace", "store.NotWorkspace"),
            R"({"ok":false,"value":"not a workspace","code":"store.NotWorkspace"})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(page_envelope(c.answer), c.envelope);
    }
}

}
}
