#include "engine/execute.h"

#include "engine/auth/auth_header.h"
#include "engine/auth/digest_auth.h"
#include "engine/http/http_client.h"
#include "engine/method_internal.h"
#include "engine/send_services.h"
#include "engine/sent_snapshot.h"
#include "engine/auth/sigv4.h"
#include "engine/script/script_variables.h"
#include "engine/http/status_text.h"
#include "model/body_fields.h"
#include "model/header_fields.h"
#include "model/secret_values.h"
#include "url/form_urlencoded.h"
#include "util/white_space.h"
#include "vars/substitute.h"

#include <chrono>
#include <exception>
#include <new>
#include <set>
#include <system_error>
#include <thread>

namespace quoll::engine {

using Clock = std::chrono::steady_clock;

static constexpr std::string_view INSECURE_TLS_WARNING
    = "⚠ TLS certificate verification is DISABLED for this request (insecure_skip_verify). The connection is not "
      "protected against interception — only use this for trusted dev servers.";

// The error of a run that ran out of memory outside the transfer itself.
static constexpr std::string_view OUT_OF_MEMORY = "out of memory: the request and its response did not fit in the "
                                                  "memory left";

namespace {

// What one run collects from its scripts.
struct RunRecords {
    std::vector<std::string> logs;
    std::vector<model::TestResult> tests;
    std::map<std::string, std::string> env_changes;
};

// The request that was sent last and what answered it.
struct Exchange {
    model::SentRequest sent;
    Response response;
};

// What every request of one run is built from.
struct Sending {
    const std::string& method;       // upper-cased and checked
    const url::Url& url;             // with the query rows appended
    const model::HttpRequestSpec& spec; // substituted
    // The values of the request's secret variables: a header line holding
    // one carries a credential.
    const std::vector<std::string>& secret_values;
};

}

std::expected<scripting::ScriptOutcome, EngineError> run_script(std::string script, scripting::ScriptRequest request,
    std::optional<scripting::ScriptResponse> response, scripting::Variables variables)
{
    // A thread of its own: the sandbox blocks for up to its time limit and
    // needs a stack it can reserve a mebibyte of.
    std::optional<scripting::ScriptOutcome> outcome;
    std::string failure;
    try {
        std::thread worker([&] {
            try {
                outcome = scripting::run(script, std::move(variables), request, response,
                    scripting::REQUEST_SCRIPT_TIME_LIMIT_MS);
            } catch (const std::exception& error) {
                failure = error.what();
            } catch (...) {
                failure = "the script's thread ended abnormally";
            }
        });
        worker.join();
    } catch (const std::system_error& error) {
        failure = error.what();
    }
    if (!outcome)
        return std::unexpected(EngineError::other("script task failed: " + failure));
    return std::move(*outcome);
}

static void take_script_records(RunRecords& records, scripting::ScriptOutcome& outcome)
{
    for (auto& line : outcome.logs)
        records.logs.push_back(std::move(line));
    for (auto& test : outcome.tests)
        records.tests.push_back(std::move(test));
    for (auto& [name, value] : outcome.environment)
        records.env_changes.insert_or_assign(name, std::move(value));
}

// The pre-request script sees the request as received, before substitution;
// what it sets takes part in the substitution that follows.
static std::expected<void, EngineError> run_pre_script(model::HttpRequestSpec& spec,
    const std::set<std::string>& secret_names, bool withhold, RunRecords& records)
{
    if (white_space::is_blank(spec.pre_script))
        return {};
    auto outcome = run_script(spec.pre_script, { spec.method, spec.url }, std::nullopt,
        redact_for_script(spec.vars, secret_names, withhold));
    if (!outcome)
        return std::unexpected(outcome.error());
    for (auto& [name, value] : outcome->variables)
        spec.vars.insert_or_assign(name, std::move(value));
    take_script_records(records, *outcome);
    if (outcome->error)
        return std::unexpected(EngineError::other("pre-request script: " + *outcome->error));
    return {};
}

// The enabled query rows, then an API key sent in the query, appended to
// whatever query the URL already has (WHATWG form-urlencoded pairs).
static void append_query(url::Url& url, const model::HttpRequestSpec& spec)
{
    url::FormPairs pairs;
    for (const auto& row : spec.query)
        if (row.enabled && !row.key.empty())
            pairs.emplace_back(row.key, row.value);
    if (auto api_key = auth::query(spec.auth))
        pairs.push_back(std::move(*api_key));
    if (pairs.empty())
        return;
    std::string query = url.query().value_or("");
    if (!query.empty())
        query += '&';
    query += url::serialize_form_urlencoded(pairs);
    // set_search drops exactly one leading "?", so a query that itself starts
    // with one keeps it.
    url.set_search("?" + query);
}

static Carries carries_of(std::string_view value, const std::vector<std::string>& secret_values)
{
    for (const auto& secret : secret_values)
        if (value.find(secret) != std::string_view::npos)
            return Carries::Credential;
    return Carries::Data;
}

// The request's own enabled headers, then its authentication's header; the
// lines that carry a credential are marked so no redirect takes them to
// another origin.
static RequestBuilder start_request(const Sending& sending)
{
    RequestBuilder builder { { sending.method, sending.url, {}, std::nullopt }, BodyForm::None };
    for (const auto& row : sending.spec.headers)
        if (row.enabled && !row.key.empty())
            builder.add_header(row.key, row.value, carries_of(row.value, sending.secret_values));
    if (auto pair = auth::header(sending.spec.auth))
        builder.add_header(std::move(pair->first), std::move(pair->second), Carries::Credential);
    return builder;
}

static std::expected<Exchange, EngineError> send_built(RequestBuilder built, const Sending& sending,
    ClientBundle& bundle, const ExecOptions& options)
{
    Exchange exchange;
    exchange.sent = snapshot_sent(built, sending.spec.body, *options.jar);
    auto response = send(std::move(built.request), bundle, sending.spec.max_redirects,
        options.cancel ? &*options.cancel : nullptr);
    if (!response)
        return std::unexpected(response.error());
    exchange.response = std::move(*response);
    return exchange;
}

// RFC 7616 §3.4: the challenge is answered for the request's own URL, never
// a redirect target.
static std::string request_target(const url::Url& url)
{
    std::string target = url.pathname();
    if (url.query())
        target += "?" + *url.query();
    return target;
}

static std::optional<std::string> first_challenge(const Response& response)
{
    for (const auto& header : response.headers)
        if (header.name == "www-authenticate")
            return header.value;
    return std::nullopt;
}

// Every type but SigV4: the request as built, and one Digest retry.
static std::expected<Exchange, EngineError> send_plain(const Sending& sending, ClientBundle& bundle,
    const ExecOptions& options)
{
    const model::HttpRequestSpec& spec = sending.spec;
    auto built = apply_body(start_request(sending), spec.body, options.body_files.get());
    if (!built)
        return std::unexpected(built.error());
    auto first = send_built(std::move(*built), sending, bundle, options);
    if (!first || first->response.status != 401 || !std::holds_alternative<model::DigestAuth>(spec.auth))
        return first;
    auto challenge = first_challenge(first->response);
    if (!challenge || !model::is_recordable_header_value(*challenge))
        return first;

    // The retry is built whole first, so that "auth-int" hashes the very
    // body bytes that go out (a multipart form gets a fresh boundary).
    RequestBuilder base = start_request(sending);
    size_t authorization_at = base.request.headers.size();
    auto retry = apply_body(std::move(base), spec.body, options.body_files.get());
    if (!retry)
        return std::unexpected(retry.error());
    auto answer = digest::authorization(spec.auth, *challenge, sending.method, request_target(sending.url),
        retry->request.body.value_or(std::string()));
    if (!answer)
        return first;
    auto& headers = retry->request.headers;
    headers.insert(headers.begin() + static_cast<std::ptrdiff_t>(authorization_at),
        HeaderLine { "Authorization", std::move(*answer), Carries::Credential });
    return send_built(std::move(*retry), sending, bundle, options);
}

static uint64_t unix_seconds_now()
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

// SigV4: the payload is produced and hashed before the request is built.
static std::expected<Exchange, EngineError> send_signed(const Sending& sending, ClientBundle& bundle,
    const ExecOptions& options)
{
    const model::HttpRequestSpec& spec = sending.spec;
    const auto& credentials = std::get<model::SigV4Auth>(spec.auth);
    auto materialized = materialize_body(spec.body, options.body_files.get());
    sigv4::SigningInput input;
    input.method = sending.method;
    input.path = sending.url.pathname();
    input.query = sending.url.query().value_or("");
    input.host = sending.url.host();
    input.payload_hash = materialized ? sigv4::payload_hash(materialized->bytes) : std::string(sigv4::UNSIGNED_PAYLOAD);
    if (materialized)
        input.content_type = materialized->content_type;
    input.signing_time = unix_seconds_now();

    RequestBuilder builder = start_request(sending);
    for (auto& [name, value] : sigv4::signing_headers(credentials, input))
        builder.add_header(std::move(name), std::move(value), Carries::Credential);
    if (!materialized) {
        auto built = apply_body(std::move(builder), spec.body, options.body_files.get());
        if (!built)
            return std::unexpected(built.error());
        return send_built(std::move(*built), sending, bundle, options);
    }
    // On this path the signed content type is added for every kind: it is
    // part of the signature, so nothing already present may replace it.
    if (materialized->content_type)
        builder.add_header("Content-Type", std::move(*materialized->content_type));
    builder.request.body = std::move(materialized->bytes);
    builder.body_form = BodyForm::Bytes;
    return send_built(std::move(builder), sending, bundle, options);
}

static uint64_t whole_milliseconds(Clock::duration duration)
{
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
    if (nanoseconds < 0)
        return 0;
    return static_cast<uint64_t>(nanoseconds / 1'000'000'000) * 1000
        + static_cast<uint64_t>(nanoseconds % 1'000'000'000) / 1'000'000;
}

static model::HttpResponseData response_data(Exchange exchange, ClientBundle& bundle, Clock::time_point start)
{
    Response& response = exchange.response;
    model::HttpResponseData data;
    data.status = response.status;
    data.status_text = std::string(status_text(response.status));
    data.http_version = std::move(response.http_version);
    data.final_url = std::move(response.url);
    data.redirects = take_hops(*bundle.hops);

    std::vector<model::RawHeader> raw;
    raw.reserve(response.headers.size());
    for (auto& header : response.headers)
        raw.push_back({ std::move(header.name), std::move(header.value) });
    data.headers = model::header_fields(raw);
    data.content_type = model::content_type_field(raw);

    auto to_headers = response.head_received - start;
    auto download = response.body_received - response.head_received;
    data.timings = bundle.phases.finish(std::chrono::duration_cast<timing::Duration>(to_headers),
        std::chrono::duration_cast<timing::Duration>(download));
    data.timing_ms = whole_milliseconds(to_headers);
    data.size_bytes = response.body.size();
    std::optional<std::string_view> content_type;
    if (data.content_type)
        content_type = *data.content_type;
    auto fields = model::body_fields(response.body, content_type);
    data.body = std::move(fields.body);
    data.body_base64 = std::move(fields.body_base64);
    data.sent_request = std::move(exchange.sent);
    return data;
}

static scripting::ScriptResponse script_response(const model::HttpResponseData& data)
{
    scripting::ScriptResponse view;
    view.code = data.status;
    view.status = data.status_text;
    view.response_time = data.timing_ms;
    view.body = data.body;
    for (const auto& header : data.headers)
        view.headers.emplace_back(header.key, header.value);
    return view;
}

static std::expected<model::HttpResponseData, EngineError> run_pipeline(model::HttpRequestSpec spec,
    ExecOptions options)
{
    if (!options.jar)
        options.jar = cookies::jar_cell();
    RunRecords records;
    std::set<std::string> secret_names(spec.secret_vars.begin(), spec.secret_vars.end());

    auto pre = run_pre_script(spec, secret_names, options.withhold_script_secrets, records);
    if (!pre)
        return std::unexpected(pre.error());
    auto post_script_vars = redact_for_script(spec.vars, secret_names, options.withhold_script_secrets);
    // Taken before substitution, which leaves the variables behind.
    std::vector<std::string> secret_values = model::secret_values(spec);

    model::HttpRequestSpec resolved = vars::apply_to_spec(std::move(spec), send_services());
    scripting::ScriptRequest post_request_view { resolved.method, resolved.url };

    auto bundle = build_client(resolved, options.jar, options.redirect_guard);
    if (!bundle)
        return std::unexpected(bundle.error());
    if (resolved.tls.insecure_skip_verify)
        records.logs.emplace_back(INSECURE_TLS_WARNING);

    std::string method = upper_case_method(resolved.method);
    if (!is_method_token(method))
        return std::unexpected(EngineError::invalid_method(resolved.method));
    auto url = url::Url::parse(resolved.url);
    if (!url)
        return std::unexpected(invalid_url(resolved.url));
    append_query(*url, resolved);

    Clock::time_point start = Clock::now();
    Sending sending { method, *url, resolved, secret_values };
    auto exchange = std::holds_alternative<model::SigV4Auth>(resolved.auth) ? send_signed(sending, *bundle, options)
                                                                            : send_plain(sending, *bundle, options);
    if (!exchange)
        return std::unexpected(exchange.error());
    model::HttpResponseData data = response_data(std::move(*exchange), *bundle, start);

    if (!white_space::is_blank(resolved.post_script)) {
        auto outcome = run_script(resolved.post_script, post_request_view, script_response(data),
            std::move(post_script_vars));
        if (!outcome)
            return std::unexpected(outcome.error());
        take_script_records(records, *outcome);
        data.script_error = std::move(outcome->error);
    }
    data.set_cookies = cookies::RecordingJar(options.jar, bundle->set_cookies).take_records();
    data.logs = std::move(records.logs);
    data.tests = std::move(records.tests);
    data.env_changes = std::move(records.env_changes);
    return data;
}

std::expected<model::HttpResponseData, EngineError> execute_with(model::HttpRequestSpec spec, ExecOptions options)
{
    // A response or body near its cap, times the copies a run makes of it,
    // may still not fit the memory left; that ends this run, not the process.
    try {
        return run_pipeline(std::move(spec), std::move(options));
    } catch (const std::bad_alloc&) {
        return std::unexpected(EngineError::other(std::string(OUT_OF_MEMORY)));
    }
}

std::expected<model::HttpResponseData, EngineError> execute_redacting(model::HttpRequestSpec spec,
    vars::ScriptSecrets script_secrets, std::optional<CancelToken> cancel)
{
    ExecOptions options;
    options.jar = cookies::jar_cell();
    options.withhold_script_secrets = script_secrets == vars::ScriptSecrets::Hidden;
    options.cancel = std::move(cancel);
    return execute_with(std::move(spec), std::move(options));
}

}
