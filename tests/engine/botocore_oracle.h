/*
 * Runs a small Python script that signs one request with botocore and hands back the two header
 * values as JSON, so that a test can compare them with its own. The request travels as JSON in a
 * file whose path is the script's first argument, and the result comes back through the command's
 * output.
 */
#pragma once

// Debian's python3-botocore as the oracle for AWS Signature Version 4: the
// same request signed by botocore's SigV4Auth at a fixed time.

#include "support/process.h"
#include "support/temp_folder.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace quoll::test {

struct BotocoreRequest {
    std::string method;
    std::string url;
    std::string body;
    // Without a value the script sets no Content-Type header, so botocore has none to sign.
    std::optional<std::string> content_type;
    std::string access_key;
    std::string secret_key;
    // Empty means no token: the script turns "" into None.
    std::string session_token;
    std::string region;
    std::string service;
    // Whole seconds since the Unix epoch, formatted in UTC: 0 becomes 19700101T000000Z.
    uint64_t signing_time = 0;
};

// Calls the signer's steps one by one because its usual entry point, add_auth, stamps the current
// time. The timestamp must be in the context before the canonical request is built.
constexpr std::string_view BOTOCORE_SCRIPT = R"PY(
import datetime, json, sys
from botocore.auth import SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

c = json.load(open(sys.argv[1]))
headers = {}
if c["content_type"] is not None:
    headers["Content-Type"] = c["content_type"]
request = AWSRequest(method=c["method"], url=c["url"], data=c["body"].encode(), headers=headers)
credentials = Credentials(c["access_key"], c["secret_key"], c["session_token"] or None)
signer = SigV4Auth(credentials, c["service"], c["region"])
when = datetime.datetime.fromtimestamp(c["signing_time"], datetime.timezone.utc)
request.context["timestamp"] = when.strftime("%Y%m%dT%H%M%SZ")
signer._modify_request_before_signing(request)
canonical = signer.canonical_request(request)
signature = signer.signature(signer.string_to_sign(request, canonical), request)
signer._inject_signature_to_request(request, signature)
print(json.dumps({"authorization": request.headers["Authorization"], "x-amz-date": request.headers["X-Amz-Date"]}))
)PY";

// botocore's Authorization and x-amz-date values, or nothing when the
// oracle could not run.
inline std::optional<nlohmann::json> botocore_sign(const BotocoreRequest& r)
{
    TempFolder folder("quoll-botocore");
    auto script = folder.write("sign.py", BOTOCORE_SCRIPT);
    nlohmann::json input { { "method", r.method }, { "url", r.url }, { "body", r.body },
        { "content_type", r.content_type ? nlohmann::json(*r.content_type) : nlohmann::json(nullptr) },
        { "access_key", r.access_key }, { "secret_key", r.secret_key }, { "session_token", r.session_token },
        { "region", r.region }, { "service", r.service }, { "signing_time", r.signing_time } };
    std::string output = run_command("/usr/bin/python3 " + shell_quote(script.string()), input.dump(), InputVia::FileArgument).output;
    // With exceptions off, output that is not JSON, empty output included, gives a discarded
    // value.
    auto parsed = nlohmann::json::parse(output, nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

}
