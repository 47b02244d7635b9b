// The sandbox's machinery: limits, the deadline, error rendering, the natives,
// isolation between runs and the absence of a job queue.

#include "engine/script/script_sandbox.h"

#include <gtest/gtest.h>

#include <string>

using namespace quoll;
using scripting::ScriptOutcome;
using scripting::Variables;

// Short enough that tests stopped by the deadline stay quick; the assertions
// are on how a run ends, never on how long it took.
static constexpr uint64_t SHORT_LIMIT_MS = 200;

// Runs the script as if before a request: a fixed GET and no response, so __response is undefined
// to the script. The variables are moved in, and the run's view of them comes back in the outcome.
static ScriptOutcome run_pre(std::string const& script, Variables variables = {},
    uint64_t limit = scripting::REQUEST_SCRIPT_TIME_LIMIT_MS)
{
    return scripting::run(script, std::move(variables), { "GET", "https://example.test/a" }, std::nullopt, limit);
}

// A text shorter than the prefix gives false and does not throw, because compare clamps the count
// to the length of the text and position 0 is always valid.
static bool begins_with(std::string const& text, std::string const& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(ScriptSandbox, ScriptOfTheLongestSizeRuns)
{
    // The code ends in a line comment, so the padding changes the length and nothing else. It is
    // 15 bytes long, which leaves 262129 filler bytes to reach the limit of 262144 exactly.
    std::string script = "__log('ran');//";
    script.append(scripting::MAX_SCRIPT_BYTES - script.size(), 'x');
    auto outcome = run_pre(script);
    EXPECT_EQ(outcome.error, std::nullopt);
    EXPECT_EQ(outcome.logs, std::vector<std::string> { "ran" });
}

TEST(ScriptSandbox, ScriptOneByteTooLongFailsBeforeTheEngineStarts)
{
    std::string script = "__log('ran');//";
    script.append(scripting::MAX_SCRIPT_BYTES + 1 - script.size(), 'x');
    Variables const variables { { "a", "1" } };
    auto outcome = run_pre(script, variables);
    // The size error stands alone: it has no "Error: " word, stack or final newline, unlike errors
    // that come out of the engine. The count is the real size, 262144 + 1.
    EXPECT_EQ(outcome.error, "script too long (262145 bytes; max 262144)");
    // The input variables must come back even though nothing ran, so a caller can carry on with
    // the outcome's map after this failure too.
    EXPECT_EQ(outcome.variables, variables);
    EXPECT_TRUE(outcome.logs.empty());
    EXPECT_TRUE(outcome.tests.empty());
    EXPECT_TRUE(outcome.environment.empty());
}

TEST(ScriptSandbox, ValueExpressionLengthLimit)
{
    // The two quotes count towards the limit, so 65534 letters make an expression of 65536 bytes,
    // the longest that is accepted.
    std::string longest = "'" + std::string(scripting::MAX_VALUE_SCRIPT_BYTES - 2, 'v') + "'";
    auto value = scripting::eval_value(longest, {}, scripting::VALUE_SCRIPT_TIME_LIMIT_MS);
    ASSERT_TRUE(value.has_value()) << value.error().message();
    EXPECT_EQ(*value, std::string(scripting::MAX_VALUE_SCRIPT_BYTES - 2, 'v'));

    // A trailing space would not change the meaning of the expression, so only the byte count can
    // make this call fail.
    auto too_long = scripting::eval_value(longest + " ", {}, scripting::VALUE_SCRIPT_TIME_LIMIT_MS);
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error().message(), "value script too long (65537 bytes; max 65536)");
}

// The interruption cannot be caught by the script. If it could, the outer loop of the
// try/catch/finally case would swallow it and spin again, and one script could hold the thread for
// ever.
TEST(ScriptSandbox, EndlessLoopsAreStoppedByTheDeadlineWhateverCatchesThem)
{
    struct Case {
        char const* name;
        char const* script;
    };
    // Each script logs 'before' first, which proves that it had started when the deadline struck.
    // The loops sit where an interruption could get lost: in a handler, in a pm.test callback, in
    // the regular expression matcher and in a getter run while the error is rendered.
    Case const cases[] = {
        { "bare loop", "__log('before'); while (true) {}" },
        { "inside try/catch/finally",
            "__log('before'); for (;;) { try { while (true) {} } catch (e) { __log('caught'); } finally { __log('finally'); } }" },
        { "inside a test", "__log('before'); pm.test('spin', function () { for (;;) {} }); __log('after');" },
        { "catastrophic regular expression", "__log('before'); /^(a+)+$/.test('a'.repeat(40) + 'b');" },
        { "inside a getter the error rendering reads",
            "__log('before'); var e = new Error('m'); Object.defineProperty(e, 'message', { get: function () { for (;;) {} } }); throw e;" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = run_pre(c.script, {}, SHORT_LIMIT_MS);
        // ASSERT and not EXPECT, because the lines below dereference the optional error.
        ASSERT_TRUE(outcome.error.has_value());
        if (std::string(c.name) == "inside a getter the error rendering reads") {
            // The getter is cut off as well; the error keeps its stack but no message.
            EXPECT_TRUE(begins_with(*outcome.error, "Error:\n")) << *outcome.error;
        } else {
            EXPECT_TRUE(begins_with(*outcome.error, "Error: interrupted\n")) << *outcome.error;
            // The stack has to name eval_script, which shows that the cut came in the test's own
            // script and not in the set-up before it.
            EXPECT_NE(outcome.error->find("eval_script"), std::string::npos) << *outcome.error;
        }
        // One line only: neither 'caught', 'finally' nor 'after' may appear, so no handler and no
        // later statement ran once the deadline had passed.
        EXPECT_EQ(outcome.logs, std::vector<std::string> { "before" });
        // The interrupted pm.test callback leaves no result behind, neither passed nor failed.
        EXPECT_TRUE(outcome.tests.empty());
    }
}

// Zero must not mean "no limit": both scripts loop endlessly, so the test would hang if it did.
// The same rule is checked for run and for eval_value.
TEST(ScriptSandbox, LimitOfZeroCountsAsOneMillisecond)
{
    auto outcome = run_pre("while (true) {}", {}, 0);
    ASSERT_TRUE(outcome.error.has_value());
    // The deadline covers the set-up too, so the prelude may already be cut off.
    EXPECT_NE(outcome.error->find("Error: interrupted\n"), std::string::npos) << *outcome.error;

    auto value = scripting::eval_value("(function () { for (;;) {} })()", {}, 0);
    ASSERT_FALSE(value.has_value());
    EXPECT_NE(value.error().message().find("Error: interrupted\n"), std::string::npos);
}

TEST(ScriptSandbox, MemoryBombsFailInsideTheScript)
{
    struct Case {
        char const* name;
        char const* script;
    };
    // The cases reach the limit in different ways: a few big allocations, a single one of 67108864
    // bytes, and masses of tiny ones. Adding a.length or i makes each string different from the
    // others, so every round needs new memory.
    Case const cases[] = {
        { "growing array", "__log('before'); var a = []; for (;;) a.push(new Array(100000).fill(1.5));" },
        { "many large strings", "__log('before'); var a = []; for (;;) a.push('x'.repeat(1 << 20) + a.length);" },
        { "one huge buffer", "__log('before'); new ArrayBuffer(64 * 1024 * 1024);" },
        // So small that not even the error object fits in what is left.
        { "many small objects", "__log('before'); var a = []; for (;;) a.push({});" },
        { "many short strings", "__log('before'); var a = []; for (var i = 0; ; i++) a.push('s' + i);" },
    };
    // Filling the heap in a Debug build on a busy machine can take longer than
    // a request script may run; the clock must not be what ends these scripts.
    constexpr uint64_t UNHURRIED_MS = 120'000;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = run_pre(c.script, {}, UNHURRIED_MS);
        ASSERT_TRUE(outcome.error.has_value());
        // The text is the same for all cases, including those where the heap is too full to build
        // an error object. Callers can therefore recognise the condition by this one prefix.
        EXPECT_TRUE(begins_with(*outcome.error, "Error: out of memory\n")) << *outcome.error;
        // The line logged before the heap filled up is still there, so running out of memory does
        // not cost the run its records.
        EXPECT_EQ(outcome.logs, std::vector<std::string> { "before" });
    }
    // The process and the next run are unharmed.
    EXPECT_EQ(run_pre("__log('next')").logs, std::vector<std::string> { "next" });
}

// Log lines and variables that the natives store have a byte budget of their own,
// MAX_RECORDED_BYTES. A script that keeps its own heap small could otherwise make the process grow
// without end by logging one string again and again.
TEST(ScriptSandbox, WhatTheNativesRecordIsBoundedLikeTheHeap)
{
    auto logs = run_pre("var line = 'x'.repeat(1 << 20); for (;;) console.log(line);");
    ASSERT_TRUE(logs.error.has_value());
    EXPECT_TRUE(begins_with(*logs.error, "Error: out of memory\n")) << *logs.error;
    // Each line is 1 MiB, or 1048576 bytes, so the count is the number of whole lines that fit the
    // budget. The line that would go over it is not recorded.
    EXPECT_EQ(logs.logs.size(), scripting::MAX_RECORDED_BYTES / (1 << 20));

    // A new name in each round means that nothing is replaced, so the stored values add up until
    // the budget is spent.
    auto names = run_pre("var value = 'x'.repeat(1 << 20); for (var i = 0; ; i++) pm.environment.set('v' + i, value);");
    ASSERT_TRUE(names.error.has_value());
    EXPECT_TRUE(begins_with(*names.error, "Error: out of memory\n")) << *names.error;

    // Replacing a value gives its room back.
    auto replaced = run_pre("var value = 'x'.repeat(1 << 20); for (var i = 0; i < 24; i++) pm.environment.set('e', value + i);");
    EXPECT_EQ(replaced.error, std::nullopt);
    // The last round has i = 23, which appends two digits to the 1048576 letters, giving 1048578
    // bytes. If replaced values went on counting, the 24 rounds would have added up to more than
    // 24 MiB.
    EXPECT_EQ(replaced.environment.at("e").size(), (1u << 20) + 2);
}

TEST(ScriptSandbox, DeepRecursionFailsInsideTheScript)
{
    // The addition after the inner call keeps every frame alive until that call returns, so the
    // stack really grows with each level.
    auto outcome = run_pre("__log('before'); function f(n) { return f(n + 1) + 1; } f(0);");
    ASSERT_TRUE(outcome.error.has_value());
    // Only the leading word is fixed here. What matters is that the recursion ends as an ordinary
    // script error and not as a crash of the process.
    EXPECT_TRUE(begins_with(*outcome.error, "Error: ")) << *outcome.error;
    EXPECT_EQ(outcome.logs, std::vector<std::string> { "before" });
}

TEST(ScriptSandbox, ThrownValuesRender)
{
    struct Case {
        char const* name;
        char const* script;
        char const* expected;
    };
    // A thrown value that is not an Error has no stack, so its kind is named instead. Primitives
    // show their value in brackets, except null, undefined and symbols, which like arrays,
    // functions and objects show the kind alone. Strings are quoted and escaped: a quote and a
    // line end inside the text appear as backslash sequences, while the newline at the end is a
    // real one.
    Case const cases[] = {
        { "string", "throw 'boom';", "Exception generated by quickjs: String(\"boom\")\n" },
        { "string needing escapes", "throw 'a\"b\\n';", "Exception generated by quickjs: String(\"a\\\"b\\n\")\n" },
        { "number", "throw 42;", "Exception generated by quickjs: Number(42)\n" },
        { "fraction", "throw 1.5;", "Exception generated by quickjs: Number(1.5)\n" },
        { "boolean", "throw false;", "Exception generated by quickjs: Boolean(false)\n" },
        { "null", "throw null;", "Exception generated by quickjs: Null\n" },
        { "undefined", "throw undefined;", "Exception generated by quickjs: Undefined\n" },
        { "big integer", "throw 12n;", "Exception generated by quickjs: BigInt(12)\n" },
        { "symbol", "throw Symbol('s');", "Exception generated by quickjs: Symbol\n" },
        { "array", "throw [1];", "Exception generated by quickjs: Array\n" },
        { "function", "throw function () {};", "Exception generated by quickjs: Function\n" },
        // Its toString is never called: rendering runs no script code.
        { "plain object", "throw { toString: function () { for (;;) {} } };", "Exception generated by quickjs: Object\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // This compares the whole text, so anything added after the final newline would fail too.
        // The short limit ends the plain object case quickly should rendering ever call its
        // toString.
        EXPECT_EQ(run_pre(c.script, {}, SHORT_LIMIT_MS).error, c.expected);
    }
}

TEST(ScriptSandbox, ErrorObjectsRenderAsErrorWithMessageAndStack)
{
    struct Case {
        char const* name;
        char const* script;
        char const* prefix;
    };
    // The class of the error is lost: a TypeError with the message 'x' reads "Error: x". The
    // prefixes stop before the column number, so they do not depend on how the engine counts
    // columns. The last case shows that scripts run in strict mode, where assigning to an
    // undeclared name throws.
    Case const cases[] = {
        { "type error", "throw new TypeError('x');", "Error: x\n    at <eval> (eval_script:1:" },
        { "range error", "throw new RangeError('r');", "Error: r\n    at <eval> (eval_script:1:" },
        { "from a function", "function fail() { throw new Error('deep'); }\nfail();",
            "Error: deep\n    at fail (eval_script:1:" },
        { "syntax error", "var = 1;", "Error: " },
        { "strict mode", "undeclared = 1;", "Error: undeclared is not defined\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = run_pre(c.script);
        ASSERT_TRUE(outcome.error.has_value());
        EXPECT_TRUE(begins_with(*outcome.error, c.prefix)) << *outcome.error;
    }
    // An error without a string message keeps only the word and the stack.
    auto no_message = run_pre("var e = new Error('m'); delete e.message; Error.prototype.message = 5; throw e;");
    ASSERT_TRUE(no_message.error.has_value());
    // With its own message deleted, the error inherits the number 5 from the prototype. A message
    // that is not a string is dropped and not converted, so the colon is followed directly by the
    // line end.
    EXPECT_TRUE(begins_with(*no_message.error, "Error:\n    at ")) << *no_message.error;
}

TEST(ScriptSandbox, FailureKeepsWhatWasRecordedBefore)
{
    // The throw comes after one call of each recording native and before a second log, which
    // separates what must survive from what must never happen.
    auto outcome = run_pre(
        "__log('one'); __setVar('v', 'set'); __setEnv('e', 'env'); __recordTest('t', true, null); throw 'stop'; __log('two');",
        { { "kept", "yes" } });
    EXPECT_EQ(outcome.error, "Exception generated by quickjs: String(\"stop\")\n");
    EXPECT_EQ(outcome.logs, std::vector<std::string> { "one" });
    EXPECT_EQ(outcome.tests, (std::vector<model::TestResult> { { "t", true, std::nullopt } }));
    // The environment value appears here as well, since __setEnv writes to both maps, while the
    // variable passed in stays beside the new ones.
    EXPECT_EQ(outcome.variables, (Variables { { "e", "env" }, { "kept", "yes" }, { "v", "set" } }));
    // Names set with __setVar and names passed in are left out, so this map holds just what the
    // script put into the environment.
    EXPECT_EQ(outcome.environment, (Variables { { "e", "env" } }));
}

TEST(ScriptSandbox, NativesReadAndSetTheRunsMaps)
{
    // __setEnv replaces the 'old' value of the same variable at once, so the __getVar that follows
    // already reads 'new'.
    auto outcome = run_pre(
        "__setEnv('a', 'new'); __log(__getVar('a')); __setVar('b', 'vb'); __log(String(__getVar('missing')));"
        "__recordTest('failed', false, 'why'); __recordTest('passed', true, undefined);"
        "__log(typeof __response); __log(__request.method + ' ' + __request.url);",
        { { "a", "old" } });
    EXPECT_EQ(outcome.error, std::nullopt);
    // The second entry is the missing variable, which __getVar gives as undefined and not as an
    // empty string. The third is typeof __response, undefined because run_pre passes no response.
    EXPECT_EQ(outcome.logs,
        (std::vector<std::string> { "new", "undefined", "undefined", "GET https://example.test/a" }));
    EXPECT_EQ(outcome.variables, (Variables { { "a", "new" }, { "b", "vb" } }));
    EXPECT_EQ(outcome.environment, (Variables { { "a", "new" } }));
    // An undefined third argument means that there is no error text. Null does the same in the
    // test above.
    EXPECT_EQ(outcome.tests,
        (std::vector<model::TestResult> { { "failed", false, "why" }, { "passed", true, std::nullopt } }));
}

// The natives check types and never convert them, so a number does not quietly become a string.
// Arguments are counted from 1 in the message, and a missing one is treated like one of the wrong
// type.
TEST(ScriptSandbox, NativesRejectArgumentsOfTheWrongType)
{
    struct Case {
        char const* name;
        char const* script;
        char const* error;
    };
    Case const cases[] = {
        { "number as a name", "__getVar(1);", "Error: __getVar: argument 1 is not a string\n" },
        { "missing name", "__getVar();", "Error: __getVar: argument 1 is not a string\n" },
        { "number as a value", "__setVar('a', 1);", "Error: __setVar: argument 2 is not a string\n" },
        { "object as an environment value", "__setEnv('a', {});", "Error: __setEnv: argument 2 is not a string\n" },
        { "number as a line", "__log(1);", "Error: __log: argument 1 is not a string\n" },
        { "text as a flag", "__recordTest('t', 'yes', null);", "Error: __recordTest: argument 2 is not a boolean\n" },
        { "number as an error", "__recordTest('t', false, 3);", "Error: __recordTest: argument 3 is not a string\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = run_pre(c.script, { { "a", "1" } });
        ASSERT_TRUE(outcome.error.has_value());
        EXPECT_TRUE(begins_with(*outcome.error, c.error)) << *outcome.error;
        EXPECT_TRUE(outcome.logs.empty());
        EXPECT_TRUE(outcome.tests.empty());
        // A refused call changes nothing: after __setVar('a', 1) the variable still holds "1".
        EXPECT_EQ(outcome.variables, (Variables { { "a", "1" } }));
        EXPECT_TRUE(outcome.environment.empty());
    }
}

TEST(ScriptSandbox, ResponseIsHandedOverAsData)
{
    // The body holds an accented letter, the line separator U+2028 and double quotes, characters
    // that would need care if the response were pasted into source text. X-Two occurs twice to
    // show that repeated headers are kept.
    scripting::ScriptResponse response { 404, "Not Found", 17, "caf\xc3\xa9 \xe2\x80\xa8 \"q\"",
        { { "Content-Type", "text/plain" }, { "X-Two", "a" }, { "X-Two", "b" } } };
    auto outcome = scripting::run(
        "__log(JSON.stringify(__response));", {}, { "POST", "https://example.test/p?q=1" }, response,
        scripting::REQUEST_SCRIPT_TIME_LIMIT_MS);
    EXPECT_EQ(outcome.error, std::nullopt);
    // Headers arrive as an array of pairs and not as an object, because an object could keep just
    // one X-Two. The order of the headers and the spelling of their names stay as given.
    EXPECT_EQ(outcome.logs,
        std::vector<std::string> { "{\"code\":404,\"status\":\"Not Found\",\"responseTime\":17,"
                                   "\"body\":\"caf\xc3\xa9 \xe2\x80\xa8 \\\"q\\\"\","
                                   "\"headers\":[[\"Content-Type\",\"text/plain\"],[\"X-Two\",\"a\"],[\"X-Two\",\"b\"]]}" });
}

TEST(ScriptSandbox, BodyTooLargeForTheMemoryLimitFailsBeforeThePrelude)
{
    // A body as large as the whole memory limit cannot fit, because the engine needs part of that
    // memory for itself.
    scripting::ScriptResponse response { 200, "OK", 1, std::string(scripting::MEMORY_LIMIT_BYTES, 'a'), {} };
    auto outcome = scripting::run("__log('never');", { { "a", "1" } }, { "GET", "u" }, response,
        scripting::REQUEST_SCRIPT_TIME_LIMIT_MS);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_TRUE(begins_with(*outcome.error, "Error: out of memory")) << *outcome.error;
    // The script's only statement never ran: the failure came while the response was being handed
    // over.
    EXPECT_TRUE(outcome.logs.empty());
    EXPECT_EQ(outcome.variables, (Variables { { "a", "1" } }));
}

TEST(ScriptSandbox, JobQueueNeverRuns)
{
    // An async function runs synchronously up to its first await, so 'async start' is logged,
    // while everything after the await is a queued job. queueMicrotask has to exist, since calling
    // a missing name would set the error.
    auto outcome = run_pre(
        "Promise.resolve().then(function () { __log('then'); });"
        "(async function () { __log('async start'); await null; __log('after await'); })();"
        "queueMicrotask(function () { __log('microtask'); });"
        "__log('end');");
    EXPECT_EQ(outcome.error, std::nullopt);
    EXPECT_EQ(outcome.logs, (std::vector<std::string> { "async start", "end" }));
}

TEST(ScriptSandbox, TextsThatAreNotUtf8ComeBackAsUtf8)
{
    using namespace std::string_literals;
    // JavaScript escapes: U+00FF, a NUL character and a lone surrogate.
    auto outcome = run_pre("__log(__getVar('bad')); __log('\\xff'); __log('a\\0b'); __log('\\ud800');"
                           "__setVar('nul', 'x\\0y'); __log('after');",
        { { "bad", "\xff\xfe" } });
    EXPECT_EQ(outcome.error, std::nullopt);
    // Each invalid byte of the variable becomes one replacement character, EF BF BD, so FF FE
    // gives two. U+00FF is a valid character and becomes C3 BF. The lone surrogate gives three
    // replacement characters, as many as the bytes its encoding would take. The NUL is kept and
    // does not cut the line short.
    EXPECT_EQ(outcome.logs,
        (std::vector<std::string> { "\xef\xbf\xbd\xef\xbf\xbd", "\xc3\xbf", "a\0b"s,
            "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "after" }));
    // The s suffix matters: a plain literal would end at the NUL and compare as "x" alone.
    EXPECT_EQ(outcome.variables.at("nul"), "x\0y"s);

    // A raw byte that is not UTF-8 in the source text itself does not parse.
    auto raw = run_pre("__log('raw \xff byte');");
    // Column 7 is the opening quote of the string literal, right after the six characters of
    // __log(, and not the place of the bad byte itself.
    EXPECT_EQ(raw.error, "Error: invalid UTF-8 sequence\n    at eval_script:1:7\n");
}

TEST(ScriptSandbox, RunsShareNothing)
{
    // Three ways of leaving something behind: a property of the global object, a top-level var and
    // a change to a built-in prototype.
    EXPECT_EQ(run_pre("globalThis.leak = 1; var declared = 2; Object.prototype.polluted = 3;").error, std::nullopt);
    // typeof is used because it gives "undefined" for an undeclared name, where a plain read would
    // throw and hide the other two answers.
    auto second = run_pre("__log(typeof leak + ' ' + typeof declared + ' ' + typeof ({}).polluted);");
    EXPECT_EQ(second.logs, std::vector<std::string> { "undefined undefined undefined" });
}

TEST(ScriptSandbox, NoHostFacilities)
{
    // Only typeof touches the names, so a missing one cannot stop the script. The import call
    // returns a promise, so it cannot fail the run directly, and its callback's line must not
    // reach the log.
    auto outcome = run_pre(
        "__log([typeof require, typeof process, typeof std, typeof os, typeof setTimeout, typeof fetch,"
        " typeof XMLHttpRequest, typeof WebSocket, typeof print, typeof scriptArgs].join(','));"
        "import('os').then(function () { __log('imported'); });");
    EXPECT_EQ(outcome.error, std::nullopt);
    EXPECT_EQ(outcome.logs,
        std::vector<std::string> { "undefined,undefined,undefined,undefined,undefined,undefined,undefined,undefined,undefined,undefined" });
    // Module syntax is not accepted: code runs as a global script.
    auto import = run_pre("import * as os from 'os';");
    ASSERT_TRUE(import.error.has_value());
    EXPECT_TRUE(begins_with(*import.error, "Error: ")) << *import.error;
}

TEST(ScriptSandbox, AtomicsWaitCannotBlockTheThread)
{
    // The cell holds 0, the value waited for, and no timeout is given, so a permitted wait would
    // sleep with nobody to wake it. The call has to end in an error instead.
    auto outcome = run_pre("Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0);", {}, SHORT_LIMIT_MS);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_TRUE(begins_with(*outcome.error, "Error: ")) << *outcome.error;
}

TEST(ScriptSandbox, ValueExpressionsRenderTheirValueAsText)
{
    struct Case {
        char const* name;
        char const* expression;
        char const* expected;
    };
    // Only null and undefined become empty text; 0 and false keep theirs, so the rule is not about
    // falsy values. "{ a: 1 }" gives an object because the expression is evaluated inside
    // parentheses. As a bare statement it would be a block with a label, and its value would be 1.
    Case const cases[] = {
        { "null", "null", "" },
        { "undefined", "undefined", "" },
        { "zero", "0", "0" },
        { "false", "false", "false" },
        { "plain object", "{ a: 1 }", "[object Object]" },
        { "array", "[1, 'a']", "1,a" },
        { "arithmetic", "1 + 2", "3" },
        { "variable", "pm.variables.get('host') + '/v1'", "api.test/v1" },
        { "missing variable", "pm.variables.get('nope')", "" },
        { "comma expression", "1, 2", "2" },
    };
    Variables const variables { { "host", "api.test" } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto value = scripting::eval_value(c.expression, variables, scripting::VALUE_SCRIPT_TIME_LIMIT_MS);
        ASSERT_TRUE(value.has_value()) << value.error().message();
        EXPECT_EQ(*value, c.expected);
    }
}

TEST(ScriptSandbox, ValueExpressionsThatAreNotExpressionsFailToParse)
{
    // Each text breaks the parenthesised wrapper in its own way: nothing between the parentheses,
    // a statement, a semicolon before the closing one, and a line comment that swallows it. The
    // last one turns into "(1) + (2)", which is valid.
    for (char const* expression : { "", "var x = 1", "1;", "1 // comment", "1) + (2" }) {
        SCOPED_TRACE(expression);
        auto value = scripting::eval_value(expression, {}, scripting::VALUE_SCRIPT_TIME_LIMIT_MS);
        if (std::string(expression) == "1) + (2") {
            // Closing the wrapper's parenthesis early still parses: the
            // wrapper is text, not a boundary the expression cannot cross.
            ASSERT_TRUE(value.has_value());
            continue;
        }
        ASSERT_FALSE(value.has_value());
        EXPECT_TRUE(begins_with(value.error().message(), "Error: ")) << value.error().message();
        // The error must point into the evaluated text, as it does for whole scripts.
        EXPECT_NE(value.error().message().find("eval_script"), std::string::npos);
    }
}

TEST(ScriptSandbox, ValueExpressionThatThrowsRendersTheError)
{
    // A throw is a statement and cannot stand in an expression, so it is wrapped in a function
    // that is called on the spot.
    auto thrown = scripting::eval_value("(function () { throw 'no'; })()", {}, scripting::VALUE_SCRIPT_TIME_LIMIT_MS);
    ASSERT_FALSE(thrown.has_value());
    EXPECT_EQ(thrown.error().message(), "Exception generated by quickjs: String(\"no\")\n");
    // A value script has no request API.
    auto missing = scripting::eval_value("pm.variables.set('a', 'b')", {}, scripting::VALUE_SCRIPT_TIME_LIMIT_MS);
    ASSERT_FALSE(missing.has_value());
    // pm.variables exists here, as the get calls above show, but it has no set, so the failure is
    // a call of something that is not a function.
    EXPECT_TRUE(begins_with(missing.error().message(), "Error: not a function\n")) << missing.error().message();
}

TEST(ScriptSandbox, ErrorOutcomeKeepsTheStateAsItWas)
{
    // The third member holds the variables; the other three stay empty, so the comparison below
    // shows that nothing is added on the way.
    scripting::State state { {}, {}, { { "a", "1" } }, {} };
    auto outcome = scripting::error_outcome(std::move(state), "failed to init JS runtime: out of memory");
    // The message becomes the error as given, with no prefix or newline added, and the variables
    // move over unchanged.
    EXPECT_EQ(outcome,
        (ScriptOutcome { {}, {}, "failed to init JS runtime: out of memory", { { "a", "1" } }, {} }));
}
