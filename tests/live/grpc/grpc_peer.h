#pragma once

// The gRPC peer of the tests: @grpc/grpc-js serving the probe and route
// guide services on 127.0.0.1, with reflection v1 and v1alpha, v1alpha only
// or none, in plain text or TLS (optionally requiring a client certificate).

#include "../../engine/peer.h"
#include "../../engine/pki.h"

#include <optional>
#include <string>
#include <vector>

namespace quoll::test {

inline const std::string GRPC_PROTOS = QUOLL_SOURCE_DIR "/tests/live/grpc/protos";

struct GrpcServer {
    enum class Reflection { Both, V1AlphaOnly, None };
    enum class ClientAuth { Optional, Required };

    std::optional<Peer> peer;

    explicit GrpcServer(Reflection reflection = Reflection::Both, const Pki* pki = nullptr,
        ClientAuth client_auth = ClientAuth::Optional)
    {
        int port = free_port();
        std::vector<std::string> argv { "/usr/bin/node", QUOLL_SOURCE_DIR "/tests/live/peers/grpc_server.cjs",
            QUOLL_SOURCE_DIR "/tests/peers/node_modules", std::to_string(port), GRPC_PROTOS,
            reflection == Reflection::Both ? "both" : reflection == Reflection::V1AlphaOnly ? "v1alpha" : "none" };
        if (pki) {
            argv.push_back(pki->path("server.pem").string());
            argv.push_back(pki->path("server.key").string());
            if (client_auth == ClientAuth::Required)
                argv.push_back(pki->path("ca.pem").string());
        }
        peer.emplace(std::move(argv), port);
    }

    // "127.0.0.1:PORT", as a user types a target.
    std::string target() const { return "127.0.0.1:" + std::to_string(peer->port()); }
};

}
