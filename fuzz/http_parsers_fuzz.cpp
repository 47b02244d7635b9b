// The parsers of what a server sends: a Set-Cookie value, a Digest
// challenge and an OAuth 2.0 token answer. The first byte picks the parser
// (and, for the token answer, the status), the rest is its input.
#include "engine/auth/digest_internal.h"
#include "engine/http/cookies_internal.h"
#include "engine/oauth/oauth_token_request_internal.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
    case 0:
        (void)quoll::cookies::parse_set_cookie(text);
        (void)quoll::cookies::parse_cookie_date(text);
        break;
    case 1:
        (void)quoll::digest::parse_challenge(text);
        break;
    case 2: {
        static constexpr uint16_t STATUSES[] = { 200, 201, 400, 401, 500 };
        (void)quoll::oauth::read_token_response(STATUSES[data[0] / 3 % 5], text);
        break;
    }
    }
    return 0;
}
