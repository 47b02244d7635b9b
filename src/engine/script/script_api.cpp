/*
 * Holds two JavaScript texts and hands them out as views; nothing is evaluated here. The script
 * text wraps the sandbox's natives in one object with variables, request, response, tests and
 * assertions, and publishes it under three global names. The value text declares plain global
 * functions and a much smaller object that can only read variables. Each must be evaluated before
 * the user's code in the same context, and the natives must be in place before that: the script
 * text reads __request and __response while it runs, so both names must exist even when there is
 * no response to show.
 */
#include "engine/script/script_api.h"

namespace quoll::scripting {

// The object follows the common shape of API-client scripting so that scripts
// written elsewhere run unchanged as far as its members reach. Everything
// lives inside one function so that its helpers never become globals; the
// natives are looked up at call time like any global a script could reach.
static constexpr std::string_view SCRIPT_PRELUDE = R"JS((function () {
    var console = {};
    var log = function () {
        var parts = [];
        for (var i = 0; i < arguments.length; i++) {
            var text = stringify(arguments[i]);
            parts.push(text === undefined ? '' : text);
        }
        __log(parts.join(' '));
    };
    console.log = log;
    console.info = log;
    console.warn = log;
    console.error = log;
    globalThis.console = console;

    // JSON.stringify gives undefined for undefined and functions, and throws
    // on cycles and big integers; those fall back to the plain conversion.
    function stringify(value) {
        if (typeof value === 'string')
            return value;
        try {
            return JSON.stringify(value);
        } catch (e) {
            return String(value);
        }
    }

    // Key order and prototypes are not compared: [] equals {}.
    function deepEqual(a, b) {
        if (a === b)
            return true;
        if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object')
            return false;
        var keysA = Object.keys(a);
        var keysB = Object.keys(b);
        if (keysA.length !== keysB.length)
            return false;
        for (var i = 0; i < keysA.length; i++) {
            var key = keysA[i];
            if (!Object.prototype.hasOwnProperty.call(b, key))
                return false;
            if (!deepEqual(a[key], b[key]))
                return false;
        }
        return true;
    }

    function expect(actual) {
        var negated = false;
        var assertion = {};
        // Messages are built only on failure, so a passing assertion never
        // stringifies its operands.
        function check(holds, message, negatedMessage) {
            if (negated) {
                if (holds)
                    throw new Error(negatedMessage === undefined ? 'expected assertion to fail' : negatedMessage());
                return assertion;
            }
            if (!holds)
                throw new Error(message());
            return assertion;
        }
        // Not enumerable: logging an assertion must not read, and so run, its words.
        function getter(name, get) {
            Object.defineProperty(assertion, name, { get: get });
        }
        ['to', 'be', 'been', 'is', 'that', 'which', 'and', 'has', 'have', 'with', 'at'].forEach(function (word) {
            getter(word, function () { return assertion; });
        });
        getter('not', function () {
            negated = !negated;
            return assertion;
        });

        assertion.equal = function (expected) {
            return check(actual === expected,
                function () { return 'expected ' + stringify(actual) + ' to equal ' + stringify(expected); },
                function () { return 'expected ' + stringify(actual) + ' to not equal ' + stringify(expected); });
        };
        assertion.eql = function (expected) {
            return check(deepEqual(actual, expected),
                function () { return 'expected deep equality'; },
                function () { return 'expected deep inequality'; });
        };
        assertion.a = function (type) {
            return check(typeof actual === type,
                function () { return 'expected type ' + type + ' but got ' + typeof actual; });
        };
        assertion.an = assertion.a;
        assertion.above = function (bound) {
            return check(actual > bound, function () { return 'expected ' + actual + ' to be above ' + bound; });
        };
        assertion.below = function (bound) {
            return check(actual < bound, function () { return 'expected ' + actual + ' to be below ' + bound; });
        };
        assertion.least = function (bound) {
            return check(actual >= bound, function () { return 'expected ' + actual + ' to be >= ' + bound; });
        };
        assertion.most = function (bound) {
            return check(actual <= bound, function () { return 'expected ' + actual + ' to be <= ' + bound; });
        };
        // Works for strings and arrays alike, through their indexOf.
        assertion.include = function (item) {
            var holds = actual !== null && actual !== undefined && typeof actual.indexOf === 'function'
                && actual.indexOf(item) !== -1;
            return check(holds, function () { return 'expected ' + stringify(actual) + ' to include ' + stringify(item); });
        };
        assertion.property = function (key) {
            var holds = actual !== null && actual !== undefined && Object.prototype.hasOwnProperty.call(actual, key);
            return check(holds, function () { return 'expected object to have property ' + key; });
        };
        assertion.match = function (pattern) {
            return check(pattern.test(String(actual)) === true,
                function () { return 'expected ' + stringify(actual) + ' to match ' + pattern; });
        };

        function word(name, holds) {
            getter(name, function () {
                return check(holds(), function () { return 'expected ' + stringify(actual) + ' to be ' + name; });
            });
        }
        word('ok', function () { return !!actual; });
        word('true', function () { return actual === true; });
        word('false', function () { return actual === false; });
        word('null', function () { return actual === null; });
        word('undefined', function () { return actual === undefined; });
        return assertion;
    }

    var api = {};
    api.variables = {
        get: function (name) { return __getVar(name); },
        set: function (name, value) { __setVar(String(name), String(value)); },
        has: function (name) {
            var value = __getVar(name);
            return value !== undefined && value !== null;
        }
    };
    // Environment values live in the same map as every other variable.
    api.environment = {
        get: function (name) { return __getVar(name); },
        set: function (name, value) { __setEnv(String(name), String(value)); }
    };
    api.request = __request;
    api.expect = expect;
    // Only the time-out, which no catch can hold, passes out of a test.
    api.test = function (name, body) {
        var label = String(name);
        try {
            body();
        } catch (e) {
            __recordTest(label, false, (e && e.message) ? e.message : String(e));
            return undefined;
        }
        __recordTest(label, true, undefined);
        return undefined;
    };
    if (__response !== undefined && __response !== null) {
        api.response = {
            code: __response.code,
            status: __response.status,
            responseTime: __response.responseTime,
            text: function () { return __response.body; },
            json: function () { return JSON.parse(__response.body); },
            headers: {
                get: function (name) {
                    var wanted = String(name).toLowerCase();
                    var headers = __response.headers;
                    for (var i = 0; i < headers.length; i++) {
                        if (String(headers[i][0]).toLowerCase() === wanted)
                            return headers[i][1];
                    }
                    return undefined;
                }
            }
        };
    }
    globalThis.pm = api;
    globalThis.ql = api;
    globalThis.lk = api;
})();
)JS";

// Random choices take the floor of a uniform fraction times the number of
// possible values, plus the lower end.
static constexpr std::string_view VALUE_PRELUDE = R"JS(function guid() {
    return __guid();
}
function datetime() {
    return new Date().toISOString();
}
function timestamp() {
    return Math.floor(Date.now() / 1000);
}
function randomInt(max) {
    var top = Math.floor(Number(max));
    if (!isFinite(top) || top < 0)
        top = 0;
    return Math.floor(Math.random() * (top + 1));
}
function randomBetween(min, max) {
    var low = Math.ceil(Number(min));
    var high = Math.floor(Number(max));
    if (!isFinite(low))
        low = 0;
    if (!isFinite(high))
        high = 0;
    if (high < low) {
        var swap = low;
        low = high;
        high = swap;
    }
    return Math.floor(Math.random() * (high - low + 1)) + low;
}
var pm = { variables: { get: function (name) { return __getVar(String(name)); } } };
var lk = pm;
var ql = pm;
)JS";

// Assertions all pass through check, which receives the outcome and functions that build the
// messages. Reading "not" flips a flag that belongs to one expect call and lasts for the rest of
// its chain: in expect(5).to.not.equal(4).and.above(9) both comparisons are negated, and both
// pass. Words such as ok, true and null are getters, so merely reading them asserts and may throw;
// equal, above and the like must be called. A new assertion should return what check returns, or
// chaining breaks, and without a negated message its failure under "not" reads "expected assertion
// to fail".
std::string_view script_prelude()
{
    // In test, a throw from the body is recorded as a failed test and the script goes on, so a
    // JSON.parse error from response.json() fails just that test. The response member is absent
    // when __response is null or undefined, as a script can check. Header lookup ignores case and
    // returns the first match, or undefined. The setters turn names and values into strings, so
    // set('n', 5) passes '5' on, and has is true for an empty string because only null and
    // undefined count as missing.
    return SCRIPT_PRELUDE;
}

// Both ends of a random range can come up. randomInt(5) floors a fraction times 6: 0.99 gives 5
// and 0.1 gives 0. Limits that are negative or not finite numbers become 0, so randomInt('x')
// returns 0. randomBetween(1.2, 3.8) first narrows the range to the whole numbers 2 and 3, then
// adds 2 to the floor of a fraction times 2. Swapped ends are put in order, so (9, 3) draws from 3
// to 9. timestamp drops the milliseconds, turning 1700000000999 into 1700000000, while datetime
// gives UTC text.
std::string_view value_prelude()
{
    // The names pm, lk and ql refer to one object, so a member added to it shows under all three.
    // The view points at a literal with static storage and so stays valid for the whole run; code
    // that needs a std::string, as Engine::evaluate does, has to copy it.
    return VALUE_PRELUDE;
}

}
