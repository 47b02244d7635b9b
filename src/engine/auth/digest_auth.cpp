#include "engine/auth/digest_internal.h"

#include <utility>

namespace quoll::digest {

static std::string h(Algorithm algorithm, std::string_view data)
{
    return engine::hash_hex(algorithm.hash, data);
}

// RFC 7616 §3.4.2: A1, hashed; the "-sess" form binds it to both nonces.
static std::string hashed_a1(const ResponseInput& in)
{
    std::string a1 = h(in.algorithm,
        std::string(in.username) + ":" + std::string(in.realm) + ":" + std::string(in.password));
    if (!in.algorithm.session)
        return a1;
    return h(in.algorithm, a1 + ":" + std::string(in.nonce) + ":" + std::string(in.cnonce));
}

// RFC 7616 §3.4.3: A2; "auth-int" adds the hash of the entity body.
static std::string hashed_a2(const ResponseInput& in)
{
    std::string a2 = std::string(in.method) + ":" + std::string(in.uri);
    if (in.qop == Qop::AuthInt)
        a2 += ":" + h(in.algorithm, in.entity_body);
    return h(in.algorithm, a2);
}

static std::string_view qop_name(Qop qop)
{
    switch (qop) {
    case Qop::None:
        return "";
    case Qop::Auth:
        return "auth";
    case Qop::AuthInt:
        return "auth-int";
    }
    std::unreachable();
}

std::string response(const ResponseInput& in)
{
    std::string ha1 = hashed_a1(in);
    std::string ha2 = hashed_a2(in);
    // RFC 2069 §2.1.1: no qop, so neither nc nor cnonce enter the digest.
    if (in.qop == Qop::None)
        return h(in.algorithm, ha1 + ":" + std::string(in.nonce) + ":" + ha2);
    // RFC 7616 §3.4.1: KD(H(A1), nonce:nc:cnonce:qop:H(A2)).
    return h(in.algorithm, ha1 + ":" + std::string(in.nonce) + ":" + std::string(in.nc) + ":"
            + std::string(in.cnonce) + ":" + std::string(qop_name(in.qop)) + ":" + ha2);
}

std::string user_hash(Algorithm algorithm, std::string_view username, std::string_view realm)
{
    return h(algorithm, std::string(username) + ":" + std::string(realm));
}

}
