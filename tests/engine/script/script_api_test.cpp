// The script API as user scripts see it: fixture scripts and the logs, tests,
// variables and environment changes each must leave behind.

#include "engine/script/script_sandbox.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

using namespace quoll;
using scripting::ScriptOutcome;
using scripting::Variables;
using Tests = std::vector<model::TestResult>;
using Logs = std::vector<std::string>;

// X-Dup appears twice in different letter case, so a lookup shows both that case is ignored and
// which of the two wins.
static scripting::ScriptResponse const RESPONSE { 201, "Created", 42, "{\"a\":[1,2],\"s\":\"x\"}",
    { { "Content-Type", "application/json" }, { "X-Dup", "first" }, { "x-dup", "second" } } };

// Leaving out the response runs the script as a pre-request script. The request is fixed, so tests
// can compare its method and URL with constants.
static ScriptOutcome run_script(std::string const& script, Variables variables = {},
    std::optional<scripting::ScriptResponse> response = std::nullopt)
{
    return scripting::run(script, std::move(variables), { "POST", "https://api.test/items" }, response,
        scripting::REQUEST_SCRIPT_TIME_LIMIT_MS);
}

// Script errors end with a stack trace after the message. Comparing just the start keeps the tests
// free of its positions.
static bool starts_with(std::string const& text, std::string const& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(ScriptApi, ConsoleLogging)
{
    // A top-level undefined or function logs as empty text, yet arguments are still joined with a
    // space, so 'a', undefined, 'b' gives two spaces between the letters. Objects log as JSON. A
    // cyclic object and a BigInt have no JSON form and fall back to their plain string. The info,
    // warn and error calls land in the same list with no mark of their level.
    auto outcome = run_script(
        "console.log();"
        "console.log(undefined);"
        "console.log(function () {});"
        "console.log(null);"
        "console.log('a', 1);"
        "console.log(['a']);"
        "var cyclic = {}; cyclic.self = cyclic; console.log(cyclic);"
        "console.log(10n);"
        "console.log({ k: 'v', n: [true] });"
        "console.log('a', undefined, 'b');"
        "console.info('info'); console.warn('warn'); console.error('error');");
    EXPECT_EQ(outcome.error, std::nullopt);
    EXPECT_EQ(outcome.logs,
        (Logs { "", "", "", "null", "a 1", "[\"a\"]", "[object Object]", "10", "{\"k\":\"v\",\"n\":[true]}", "a  b",
            "info", "warn", "error" }));
}

// Negation belongs to the whole chain. Once .not is read it also covers checks after .and, so
// not.equal(2).and.equal(1) fails on 1 with "to not equal 1". A second .not switches it off again,
// which is why not.not.equal(1) passes. Type and truth checks share one general message when
// negated.
TEST(ScriptApi, AssertionMessages)
{
    struct Case {
        char const* assertion;
        std::optional<std::string> error; // absent: the assertion passes
    };
    // Here equal is strict, so undefined is not null, while eql compares contents: [] matches {}
    // because neither has keys, and an extra key set to undefined counts as a difference. The
    // ordering checks convert as JavaScript does, so '3' is above 2. A property must be the
    // object's own, not inherited. Including works on strings and arrays, so a number does not
    // include itself. An empty string prints as nothing, which leaves two spaces in "expected  to
    // be false".
    Case const cases[] = {
        { "pm.expect(1).to.equal(1)", std::nullopt },
        { "pm.expect('a').to.equal('b')", "expected a to equal b" },
        { "pm.expect({ a: 1 }).to.equal(1)", "expected {\"a\":1} to equal 1" },
        { "pm.expect(undefined).to.equal(null)", "expected undefined to equal null" },
        { "pm.expect(1).to.not.equal(1)", "expected 1 to not equal 1" },
        { "pm.expect([]).to.eql({})", std::nullopt },
        { "pm.expect({ a: [1, { b: 2 }] }).to.eql({ a: [1, { b: 2 }] })", std::nullopt },
        { "pm.expect({ a: 1 }).to.eql({ a: 2 })", "expected deep equality" },
        { "pm.expect({ a: 1 }).to.eql({ a: 1, b: undefined })", "expected deep equality" },
        { "pm.expect({ a: 1 }).not.to.eql({ a: 1 })", "expected deep inequality" },
        { "pm.expect(1).to.be.a('number')", std::nullopt },
        { "pm.expect(1).to.be.a('string')", "expected type string but got number" },
        { "pm.expect('x').to.be.an('object')", "expected type object but got string" },
        { "pm.expect(1).not.to.be.a('number')", "expected assertion to fail" },
        { "pm.expect(3).to.be.above(2)", std::nullopt },
        { "pm.expect('3').to.be.above(2)", std::nullopt },
        { "pm.expect(1).to.be.above(2)", "expected 1 to be above 2" },
        { "pm.expect([1]).to.be.above(2)", "expected 1 to be above 2" },
        { "pm.expect(3).to.be.below(2)", "expected 3 to be below 2" },
        { "pm.expect(1).to.be.at.least(2)", "expected 1 to be >= 2" },
        { "pm.expect(3).to.be.at.most(2)", "expected 3 to be <= 2" },
        { "pm.expect(2).to.be.at.least(2).and.at.most(2)", std::nullopt },
        { "pm.expect('hello').to.include('ell')", std::nullopt },
        { "pm.expect([1, 2]).to.include(2)", std::nullopt },
        { "pm.expect(5).to.include(5)", "expected 5 to include 5" },
        { "pm.expect(['a']).to.include('b')", "expected [\"a\"] to include b" },
        { "pm.expect(null).to.include('b')", "expected null to include b" },
        { "pm.expect({ a: 1 }).to.have.property('a')", std::nullopt },
        { "pm.expect({ a: 1 }).to.have.property('b')", "expected object to have property b" },
        { "pm.expect(Object.create({ b: 1 })).to.have.property('b')", "expected object to have property b" },
        { "pm.expect(undefined).to.have.property('a')", "expected object to have property a" },
        { "pm.expect('abc').to.match(/b/)", std::nullopt },
        { "pm.expect(123).to.match(/^12/)", std::nullopt },
        { "pm.expect('abc').to.match(/x/g)", "expected abc to match /x/g" },
        { "pm.expect(1).to.be.ok", std::nullopt },
        { "pm.expect(0).to.be.ok", "expected 0 to be ok" },
        { "pm.expect(1).to.be.true", "expected 1 to be true" },
        { "pm.expect('').to.be.false", "expected  to be false" },
        { "pm.expect(undefined).to.be.null", "expected undefined to be null" },
        { "pm.expect(null).to.be.undefined", "expected null to be undefined" },
        { "pm.expect(1).not.to.be.ok", "expected assertion to fail" },
        { "pm.expect(0).not.to.be.ok", std::nullopt },
        { "pm.expect(1).not.not.equal(1)", std::nullopt },
        { "pm.expect(1).not.equal(2).and.equal(3)", std::nullopt },
        { "pm.expect(1).not.equal(2).and.equal(1)", "expected 1 to not equal 1" },
        { "pm.expect(1).to.be.been.is.that.which.and.has.have.with.at.equal(1)", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.assertion);
        // Wrapping the assertion in pm.test turns a failure into a recorded result, so the script
        // itself must end without an error.
        auto outcome = run_script(std::string("pm.test('t', function () { ") + c.assertion + "; });");
        EXPECT_EQ(outcome.error, std::nullopt);
        // The expected pass flag comes from the case: no error text means the test passed.
        EXPECT_EQ(outcome.tests, (Tests { { "t", !c.error.has_value(), c.error } }));
    }
}

TEST(ScriptApi, FailingAssertionOutsideATestEndsTheScript)
{
    // No pm.test catches this failure, so it ends the script. The line logged before it is kept,
    // and 'after' is never reached.
    auto outcome = run_script("console.log('before'); pm.expect(1).to.equal(2); console.log('after');");
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_TRUE(starts_with(*outcome.error, "Error: expected 1 to equal 2\n    at ")) << *outcome.error;
    EXPECT_EQ(outcome.logs, Logs { "before" });
}

TEST(ScriptApi, MatchWithoutARegularExpressionThrowsATypeError)
{
    // A string is not turned into a regular expression. The engine's own TypeError is caught by
    // pm.test, which records its message without the error's type.
    auto outcome = run_script("pm.test('t', function () { pm.expect('abc').to.match('b'); });");
    EXPECT_EQ(outcome.tests, (Tests { { "t", false, "not a function" } }));
}

TEST(ScriptApi, TestsRecordTheirOutcome)
{
    // A test's name is converted to text, so 42 becomes "42" and a missing name "undefined". An
    // error with an empty message is recorded as "Error", and a thrown value that is not an error
    // as its string. A body that can't be called fails the test without stopping the script.
    auto outcome = run_script(
        "pm.test('passes', function () {});"
        "pm.test('empty message', function () { throw new Error(''); });"
        "pm.test('string', function () { throw 'boom'; });"
        "pm.test('undefined', function () { throw undefined; });"
        "pm.test('type error', function () { null.x; });"
        "pm.test(42, function () {});"
        "pm.test();"
        "pm.test('not a function', 'body');"
        "pm.test('outer', function () { pm.test('inner', function () {}); throw new Error('outer failed'); });"
        "console.log(String(pm.test('returns', function () {})));");
    EXPECT_EQ(outcome.error, std::nullopt);
    // Results are recorded when a test finishes, so inner comes before outer. The later failure of
    // outer does not undo the pass of inner.
    EXPECT_EQ(outcome.tests,
        (Tests {
            { "passes", true, std::nullopt },
            { "empty message", false, "Error" },
            { "string", false, "boom" },
            { "undefined", false, "undefined" },
            { "type error", false, "cannot read property 'x' of null" },
            { "42", true, std::nullopt },
            { "undefined", false, "not a function" },
            { "not a function", false, "not a function" },
            { "inner", true, std::nullopt },
            { "outer", false, "outer failed" },
            { "returns", true, std::nullopt },
        }));
    // pm.test returns nothing to the script.
    EXPECT_EQ(outcome.logs, Logs { "undefined" });
}

// The message 5 is passed on as it is, and __recordTest accepts only a string there. That error
// comes from the recording and not from the test body, so it escapes pm.test and ends the script.
// No result is kept and 'after' is not logged. An empty message avoids this because it is falsy
// and gets replaced by text.
TEST(ScriptApi, TruthyMessageThatIsNotTextBreaksTheRecording)
{
    auto outcome = run_script("pm.test('t', function () { throw { message: 5 }; }); console.log('after');");
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_TRUE(starts_with(*outcome.error, "Error: __recordTest: argument 3 is not a string\n")) << *outcome.error;
    EXPECT_TRUE(outcome.tests.empty());
    EXPECT_TRUE(outcome.logs.empty());
}

TEST(ScriptApi, VariablesAndEnvironment)
{
    // Values are stored as text, so 5 reads back as the string "5", null as "null" and {} as
    // "[object Object]". A variable set to empty text still counts as present. The ql and lk calls
    // write to the same variables as pm.
    auto outcome = run_script(
        "pm.variables.set('n', 5);"
        "console.log(typeof pm.variables.get('n'), pm.variables.get('n'));"
        "pm.environment.set('e', 'env');"
        "console.log(pm.variables.has('e'), pm.environment.get('e'));"
        "console.log(pm.variables.has('empty'), pm.variables.has('missing'), String(pm.variables.get('missing')));"
        "ql.variables.set('u', undefined);"
        "lk.variables.set('o', {});"
        "pm.environment.set(7, null);",
        { { "empty", "" }, { "host", "h" } });
    EXPECT_EQ(outcome.error, std::nullopt);
    EXPECT_EQ(outcome.logs, (Logs { "string 5", "true env", "true false undefined" }));
    // Setting an environment value also sets the variable of that name, so e and 7 appear in both
    // maps.
    EXPECT_EQ(outcome.variables,
        (Variables { { "7", "null" }, { "e", "env" }, { "empty", "" }, { "host", "h" }, { "n", "5" },
            { "o", "[object Object]" }, { "u", "undefined" } }));
    // Just the values set through pm.environment are listed here, not the variables passed in or
    // those set through pm.variables.
    EXPECT_EQ(outcome.environment, (Variables { { "7", "null" }, { "e", "env" } }));
}

// Reading is stricter than writing: pm.environment.set(7, null) stores under "7", but get(5) fails
// even though a variable named "5" exists.
TEST(ScriptApi, VariableNamesAreNotConvertedWhenRead)
{
    auto outcome = run_script("pm.variables.get(5);", { { "5", "five" } });
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_TRUE(starts_with(*outcome.error, "Error: __getVar: argument 1 is not a string\n")) << *outcome.error;
}

TEST(ScriptApi, OneObjectUnderThreeNames)
{
    // The three names refer to one object, and pm.request is the same object as __request, so a
    // changed URL shows through both.
    auto outcome = run_script(
        "console.log(pm === ql && ql === lk, typeof pm.expect, typeof pm.test);"
        "console.log(pm.request.method, ql.request.url);"
        "pm.request.url = 'https://elsewhere.test/';"
        "console.log(__request.url, typeof pm.response);"
        "console.log(Object.keys(pm).join(','));");
    EXPECT_EQ(outcome.error, std::nullopt);
    // Without a response the response key is missing altogether, not merely undefined, as the list
    // of keys shows.
    EXPECT_EQ(outcome.logs,
        (Logs { "true function function", "POST https://api.test/items", "https://elsewhere.test/ undefined",
            "variables,environment,request,expect,test" }));
}

TEST(ScriptApi, PreludeCreatesOnlyItsGlobals)
{
    // The first line proves that the prelude's helper functions don't leak into the global scope,
    // where they could clash with a user's own names. The filter then ignores the language's
    // built-in globals and keeps the API names and whatever starts with two underscores.
    auto outcome = run_script(
        "console.log(typeof stringify, typeof deepEqual, typeof expect, typeof api, typeof log);"
        "var names = Object.getOwnPropertyNames(globalThis).filter(function (n) { return /^(pm|ql|lk|console|__\\w+)$/.test(n); });"
        "console.log(names.sort().join(','));");
    EXPECT_EQ(outcome.error, std::nullopt);
    // __response exists as a global even in this run, which has no response. Underscores sort
    // before lower-case letters, so those names come first.
    EXPECT_EQ(outcome.logs,
        (Logs { "undefined undefined undefined undefined undefined",
            "__getVar,__log,__recordTest,__request,__response,__setEnv,__setVar,console,lk,pm,ql" }));
}

TEST(ScriptApi, ResponseInAPostResponseScript)
{
    // The script overwrites __response halfway to show what is read when. The text, JSON and
    // headers come from the new values, "[7]", 7 and "yes", because they are looked up on each
    // call. pm.response.code was copied beforehand and stays 201. Header lookup ignores case and
    // returns the first duplicate.
    auto outcome = run_script(
        "console.log(pm.response.code, pm.response.status, pm.response.responseTime);"
        "console.log(pm.response.text());"
        "console.log(pm.response.json().a[1], pm.response.json().s);"
        "console.log(pm.response.headers.get('content-type'), pm.response.headers.get('X-DUP'));"
        "console.log(String(pm.response.headers.get('missing')));"
        "__response.body = '[7]'; __response.headers = [['Late', 'yes']]; __response.code = 500;"
        "console.log(pm.response.text(), pm.response.json()[0], pm.response.headers.get('late'), pm.response.code);"
        "pm.test('status is 201', function () { pm.expect(pm.response.code).to.equal(201); });",
        {}, RESPONSE);
    EXPECT_EQ(outcome.error, std::nullopt);
    EXPECT_EQ(outcome.logs,
        (Logs { "201 Created 42", "{\"a\":[1,2],\"s\":\"x\"}", "2 x", "application/json first", "undefined",
            "[7] 7 yes 201" }));
    EXPECT_EQ(outcome.tests, (Tests { { "status is 201", true, std::nullopt } }));
}

TEST(ScriptApi, ResponseFailures)
{
    struct Case {
        char const* name;
        char const* script;
        bool post_response;
        char const* error_prefix;
    };
    Case const cases[] = {
        { "body that is not JSON", "pm.response.json();", true, "Error: unexpected token: '<'\n" },
        { "response in a pre-request script", "pm.response.code;", false,
            "Error: cannot read property 'code' of undefined\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = RESPONSE;
        // The copy's body starts with "<", the very token that the JSON error names. The
        // pre-request case gets no response, so this body plays no part there.
        response.body = "<html>";
        auto outcome = run_script(c.script, {}, c.post_response ? std::optional(response) : std::nullopt);
        ASSERT_TRUE(outcome.error.has_value());
        EXPECT_TRUE(starts_with(*outcome.error, c.error_prefix)) << *outcome.error;
    }
}

TEST(ScriptApi, ValueFunctions)
{
    struct Case {
        char const* expression;
        char const* pattern; // the whole value must match
    };
    // The upper limit of randomInt is included, and a negative, missing, infinite or non-numeric
    // one gives 0. randomBetween accepts its ends in either order, so (5, 1) draws from 1 to 5.
    // Variable names are converted here, so get(5) finds "five", unlike in a request script.
    // Logging, tests, assertions and the environment are not available to these expressions.
    Case const cases[] = {
        { "guid()", "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}" },
        { "datetime()", "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z" },
        { "timestamp()", "\\d{10,}" },
        { "randomInt(0)", "0" },
        { "randomInt(-5)", "0" },
        { "randomInt('no number')", "0" },
        { "randomInt()", "0" },
        { "randomInt(Infinity)", "0" },
        { "randomInt(0.9)", "0" },
        { "randomInt(3)", "[0-3]" },
        { "randomBetween(5, 1)", "[1-5]" },
        { "randomBetween(1.2, 1.9)", "(1|2)" },
        { "randomBetween('x', 0)", "0" },
        { "pm.variables.get('host')", "api\\.test" },
        { "ql.variables.get(5) + lk.variables.get(5)", "fivefive" },
        { "typeof console + typeof pm.test + typeof pm.expect + typeof pm.environment", "undefinedundefinedundefinedundefined" },
    };
    Variables const variables { { "host", "api.test" }, { "5", "five" } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expression);
        // Random results: a few draws make a stray value likely to show.
        for (int draw = 0; draw < 8; ++draw) {
            auto value = scripting::eval_value(c.expression, variables, scripting::VALUE_SCRIPT_TIME_LIMIT_MS);
            ASSERT_TRUE(value.has_value()) << value.error().message();
            // regex_match needs the whole value to fit, so stray text before or after it fails the
            // case.
            EXPECT_TRUE(std::regex_match(*value, std::regex(c.pattern))) << *value;
        }
    }
}

TEST(ScriptApi, RandomBetweenReachesBothEnds)
{
    // The loop sits in a function that is called at once, because eval_value takes an expression
    // and returns its value. Collecting the draws as object keys removes duplicates. With three
    // roughly even outcomes, 2000 draws leave practically no chance of missing one, and a value
    // outside 1 to 3 would show up as an extra key.
    auto value = scripting::eval_value(
        "(function () { var seen = {}; for (var i = 0; i < 2000; i++) seen[randomBetween(3, 1)] = true;"
        " return Object.keys(seen).sort().join(','); })()",
        {}, scripting::VALUE_SCRIPT_TIME_LIMIT_MS);
    ASSERT_TRUE(value.has_value()) << value.error().message();
    EXPECT_EQ(*value, "1,2,3");
}
