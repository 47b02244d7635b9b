// Proves the fetched engine builds, links and runs: a runtime and a context come up,
// scripts evaluate to the right values, and everything is freed again (a debug build
// of the engine asserts on leaked objects when the runtime is freed).
#include <quickjs.h>

#include <cstdio>
#include <cstring>
#include <string>

struct Case {
    char const* name;
    char const* script;
    char const* expected;
};

// Each case reaches a different part of the engine: the interpreter, number
// printing (dtoa), the regular expression engine with Unicode case folding, and JSON.
static constexpr Case CASES[] = {
    { "arithmetic", "1+2", "3" },
    { "number printing", "String(0.1 + 0.2)", "0.30000000000000004" },
    { "unicode regexp", "String(/\\u00e9/iu.test('\\u00c9'))", "true" },
    { "json", "JSON.stringify({a: [1, 2.5, null]})", "{\"a\":[1,2.5,null]}" },
};

static std::string evaluate(JSContext* context, char const* script)
{
    JSValue value = JS_Eval(context, script, std::strlen(script), "<smoke>", JS_EVAL_TYPE_GLOBAL);
    if (JS_IsException(value)) {
        JSValue exception = JS_GetException(context);
        char const* text = JS_ToCString(context, exception);
        std::string result = std::string("exception: ") + (text ? text : "?");
        JS_FreeCString(context, text);
        JS_FreeValue(context, exception);
        return result;
    }
    char const* text = JS_ToCString(context, value);
    std::string result = text ? text : "<not a string>";
    JS_FreeCString(context, text);
    JS_FreeValue(context, value);
    return result;
}

int main()
{
    JSRuntime* runtime = JS_NewRuntime();
    if (!runtime) {
        std::puts("JS_NewRuntime failed");
        return 1;
    }
    JSContext* context = JS_NewContext(runtime);
    if (!context) {
        std::puts("JS_NewContext failed");
        JS_FreeRuntime(runtime);
        return 1;
    }
    int failures = 0;
    for (auto const& c : CASES) {
        std::string actual = evaluate(context, c.script);
        bool const passed = actual == c.expected;
        std::printf("%s %s: %s\n", passed ? "ok  " : "FAIL", c.name, actual.c_str());
        failures += passed ? 0 : 1;
    }
    JS_FreeContext(context);
    JS_FreeRuntime(runtime);
    std::printf("QuickJS-ng %s: %d of %zu cases wrong\n", JS_GetVersion(), failures, std::size(CASES));
    return failures == 0 ? 0 : 1;
}
