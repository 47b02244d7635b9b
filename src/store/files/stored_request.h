#pragma once

// A saved request: one "<slug>.request.yaml" file anywhere in the workspace's
// folder tree, for every protocol the window offers. The same record is the
// request's JSON shape at the command boundary.

#include "codec/record.h"
#include "model/agent_output.h"
#include "model/auth.h"
#include "model/key_value.h"
#include "model/request_body.h"
#include "model/tls.h"
#include "store/files/grpc_config.h"
#include "store/files/mcp_config.h"
#include "store/files/variable.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quoll::store {

inline constexpr std::string_view REQUEST_FILE_SUFFIX = ".request.yaml";

struct StoredRequest {
    std::string id;   // a v4 UUID when the store creates it; any text is read
    std::string name; // the display name; the file name derives from it
    // "http", "ws", "sse", "grpc", "mcp" or any other text, kept unchanged:
    // which parts a protocol uses is the business of whoever runs it.
    std::string protocol = "http";
    std::string method;
    std::string url;
    model::KeyValues headers;
    model::KeyValues query;
    model::RequestBody body;
    Variables variables;
    // Unset: resolution takes the value from the enclosing folders, then the
    // preferences. A set value, false and 0 included, overrides them all.
    std::optional<bool> follow_redirects;
    std::optional<uint32_t> max_redirects;
    std::optional<uint64_t> timeout_ms;
    // A file without `auth` takes the folders' authentication; requests the
    // store builds carry `none` instead.
    model::Auth auth = model::InheritAuth {};
    model::TlsConfig tls;
    std::string pre_script;
    std::string post_script;
    std::optional<GrpcConfig> grpc;
    std::optional<McpConfig> mcp;
    model::AgentOutput agent_output;

    bool operator==(const StoredRequest&) const = default;
};

}

template <>
struct quoll::codec::Record<quoll::store::StoredRequest> {
    using T = quoll::store::StoredRequest;
    static constexpr std::string_view name = "StoredRequest";
    static constexpr auto fields = std::tuple {
        field("id", &T::id).required(),
        field("name", &T::name).required(),
        field("protocol", &T::protocol),
        field("method", &T::method).required(),
        field("url", &T::url),
        field("headers", &T::headers),
        field("query", &T::query),
        field("body", &T::body),
        field("variables", &T::variables),
        field("followRedirects", &T::follow_redirects).omit_when(if_absent),
        field("maxRedirects", &T::max_redirects).omit_when(if_absent),
        field("timeoutMs", &T::timeout_ms).omit_when(if_absent),
        field("auth", &T::auth),
        field("tls", &T::tls),
        field("preScript", &T::pre_script),
        field("postScript", &T::post_script),
        field("grpc", &T::grpc).omit_when(if_absent),
        field("mcp", &T::mcp).omit_when(if_absent),
        field("agentOutput", &T::agent_output).omit_when(model::if_default_output),
    };
};
QUOLL_CODEC_DECLARE(quoll::store::StoredRequest);
