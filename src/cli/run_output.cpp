/*
 * Prints a finished response either as readable text or as one JSON object, without changing it.
 */
#include "cli/run_output.h"

#include "codec/codec.h"

namespace quoll::cli {

void print_run_human(std::ostream& out, const model::HttpResponseData& response)
{
    constexpr std::string_view SEPARATOR = "  \u00b7  ";
    out << response.status << ' ' << response.status_text << SEPARATOR << response.timing_ms << " ms" << SEPARATOR
        << response.final_url << "\n\n";
    for (const auto& header : response.headers)
        out << header.key << ": " << header.value << '\n';
    out << '\n';
    // Only a base64 body with an empty text body reaches the placeholder. An empty response
    // without base64 takes this branch and prints a blank line.
    if (!response.body_base64 || !response.body.empty()) {
        out << response.body << '\n';
        return;
    }
    out << "[binary body \u2014 " << response.size_bytes << " bytes \u2014 use --json for base64]\n";
}

void print_run_json(std::ostream& out, const model::HttpResponseData& response, const Withheld& withheld)
{
    // The ordered type writes keys in the order assigned below, so moving a line changes the
    // output.
    nlohmann::ordered_json object;
    object["status"] = response.status;
    object["statusText"] = response.status_text;
    object["timingMs"] = response.timing_ms;
    object["finalUrl"] = response.final_url;
    object["httpVersion"] = response.http_version;
    object["headers"] = codec::to_ordered_json(response.headers);
    object["contentType"] = codec::to_ordered_json(response.content_type);
    object["sizeBytes"] = response.size_bytes;
    object["body"] = response.body;
    object["bodyBase64"] = codec::to_ordered_json(response.body_base64);
    // These three are set even when nothing was withheld, as [] and false, so a reader need not
    // test for their presence.
    object["redactedVars"] = withheld.variables;
    object["redactedAuth"] = withheld.auth;
    object["redactedTls"] = withheld.tls;
    out << codec::dump_indented(object) << '\n';
}

}
