// What a script costs before it does anything: a fresh runtime and context for each
// run, against evaluating in a context that is kept.
#include <benchmark/benchmark.h>
#include <quickjs.h>

#include <cstring>

// A typical small script: read a response body and pick a value out of it.
static constexpr char SCRIPT[] = "JSON.parse('{\"token\":\"abc\",\"items\":[1,2,3]}').items.length";

static void evaluate(JSContext* context)
{
    JSValue value = JS_Eval(context, SCRIPT, std::strlen(SCRIPT), "<bench>", JS_EVAL_TYPE_GLOBAL);
    benchmark::DoNotOptimize(value);
    JS_FreeValue(context, value);
}

static void fresh_runtime_per_script(benchmark::State& state)
{
    for (auto _ : state) {
        JSRuntime* runtime = JS_NewRuntime();
        JSContext* context = JS_NewContext(runtime);
        evaluate(context);
        JS_FreeContext(context);
        JS_FreeRuntime(runtime);
    }
}
BENCHMARK(fresh_runtime_per_script);

static void kept_context(benchmark::State& state)
{
    JSRuntime* runtime = JS_NewRuntime();
    JSContext* context = JS_NewContext(runtime);
    for (auto _ : state)
        evaluate(context);
    JS_FreeContext(context);
    JS_FreeRuntime(runtime);
}
BENCHMARK(kept_context);
