// The header side of Digest authentication: reading the challenge, choosing
// qop and algorithm, and writing the Authorization value. The computation
// itself is digest_auth.cpp.

#include "engine/auth/digest_auth.h"

#include "engine/auth/digest_internal.h"
#include "util/ascii.h"

#include <openssl/rand.h>

#include <array>
#include <cassert>

namespace quoll::digest {

// RFC 7616 §3.4: the client nonce; 16 random bytes as 32 hexadecimal digits.
static constexpr size_t CNONCE_RANDOM_BYTES = 16;
// Every challenge is answered once, so the nonce count is always 1 (RFC 7616
// §3.4: eight hexadecimal digits).
static constexpr std::string_view NONCE_COUNT = "00000001";

// Line breaks are left out here; is_white_space adds them for trimming the ends of a challenge and
// the qop options.
static bool is_ows(char c)
{
    return c == ' ' || c == '\t';
}

static bool is_white_space(char c)
{
    return is_ows(c) || c == '\r' || c == '\n';
}

// RFC 9110 §5.6.2: tchar.
static bool is_token_char(char c)
{
    static constexpr std::string_view SPECIALS = "!#$%&'*+-.^_`|~";
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
        || SPECIALS.find(c) != std::string_view::npos;
}

// Cuts the longest run of token characters off the front of text and returns a view into the same
// buffer. When the first character is no token character the result is empty and text does not
// move, which callers use to detect a missing name.
static std::string_view take_token(std::string_view& text)
{
    size_t length = 0;
    while (length < text.size() && is_token_char(text[length]))
        ++length;
    std::string_view token = text.substr(0, length);
    text.remove_prefix(length);
    return token;
}

// RFC 9110 §5.6.4: a quoted-string with its escapes undone; nothing when it
// does not end.
static std::optional<std::string> take_quoted(std::string_view& text)
{
    std::string value;
    // Drops the opening quote. The caller must have seen it, since remove_prefix on an empty view
    // is undefined.
    text.remove_prefix(1);
    while (!text.empty()) {
        char c = text.front();
        text.remove_prefix(1);
        if (c == '"')
            return value;
        // The character after a backslash is taken literally, so an escaped quote joins the value
        // instead of ending it. A backslash with nothing after it means the string never ends.
        if (c == '\\') {
            if (text.empty())
                return std::nullopt;
            c = text.front();
            text.remove_prefix(1);
        }
        value += c;
    }
    return std::nullopt;
}

static void skip_ows(std::string_view& text)
{
    while (!text.empty() && is_ows(text.front()))
        text.remove_prefix(1);
}

// Splits at commas and trims each piece: "auth, auth-int" gives two options and ",auth," gives
// one.
static std::vector<std::string> split_qop_list(std::string_view list)
{
    std::vector<std::string> options;
    size_t start = 0;
    // With <= an empty last piece still gets a pass, and the loop ends because start moves past
    // the size: for "auth" it goes from 0 to 5.
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string_view::npos)
            end = list.size();
        std::string_view option = list.substr(start, end - start);
        while (!option.empty() && is_white_space(option.front()))
            option.remove_prefix(1);
        while (!option.empty() && is_white_space(option.back()))
            option.remove_suffix(1);
        // Empty pieces are dropped, so an empty qop value yields a list that is present but has no
        // options. choose_qop refuses that, whereas it accepts a challenge without qop.
        if (!option.empty())
            options.emplace_back(option);
        start = end + 1;
    }
    return options;
}

// A parameter that occurs twice keeps its last value, as each assignment overwrites the one
// before.
static void set_parameter(Challenge& challenge, std::string_view name, std::string value)
{
    // RFC 7616 §3.3: parameter names are case-insensitive; unknown ones are ignored.
    if (ascii::equals_ignoring_case(name, "realm"))
        challenge.realm = std::move(value);
    else if (ascii::equals_ignoring_case(name, "nonce"))
        challenge.nonce = std::move(value);
    else if (ascii::equals_ignoring_case(name, "opaque"))
        challenge.opaque = std::move(value);
    else if (ascii::equals_ignoring_case(name, "stale"))
        challenge.stale = std::move(value);
    else if (ascii::equals_ignoring_case(name, "algorithm"))
        challenge.algorithm = std::move(value);
    else if (ascii::equals_ignoring_case(name, "qop"))
        challenge.qop = split_qop_list(value);
    else if (ascii::equals_ignoring_case(name, "domain"))
        challenge.domain = std::move(value);
    else if (ascii::equals_ignoring_case(name, "charset"))
        challenge.charset = std::move(value);
    else if (ascii::equals_ignoring_case(name, "userhash"))
        challenge.userhash = ascii::equals_ignoring_case(value, "true");
}

// Strips the surrounding white space and the scheme name, then reads name=value pairs separated by
// commas until the text runs out. Any break in that form rejects the whole challenge, so no
// half-read one reaches the computation.
std::optional<Challenge> parse_challenge(std::string_view text)
{
    while (!text.empty() && is_white_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_white_space(text.back()))
        text.remove_suffix(1);
    if (text.starts_with("Digest"))
        text.remove_prefix(6);

    Challenge challenge;
    // Presence is tracked apart from the value, because an empty realm is allowed while a missing
    // one is not, and the string alone cannot tell them apart.
    bool has_realm = false;
    bool has_nonce = false;
    for (;;) {
        // RFC 9110 §5.6.1: empty list elements are allowed and skipped.
        while (!text.empty() && (is_ows(text.front()) || text.front() == ','))
            text.remove_prefix(1);
        if (text.empty())
            break;
        std::string_view name = take_token(text);
        skip_ows(text);
        // This also turns away other schemes: in Basic realm="x" the first token is Basic, and
        // what follows it is r, not an equals sign.
        if (name.empty() || text.empty() || text.front() != '=')
            return std::nullopt;
        text.remove_prefix(1);
        skip_ows(text);
        std::string value;
        // Either form is accepted for every parameter, whichever one the server chose to write.
        if (!text.empty() && text.front() == '"') {
            auto quoted = take_quoted(text);
            if (!quoted)
                return std::nullopt;
            value = std::move(*quoted);
        } else {
            // Nothing after the equals sign reads as an empty value. A token stops at the first
            // foreign character, so abc=d yields abc and the check below then rejects the
            // challenge.
            value = std::string(take_token(text));
        }
        skip_ows(text);
        // Only a comma or the end may follow a value, so two parameters with just a space between
        // them are refused.
        if (!text.empty() && text.front() != ',')
            return std::nullopt;
        has_realm = has_realm || ascii::equals_ignoring_case(name, "realm");
        has_nonce = has_nonce || ascii::equals_ignoring_case(name, "nonce");
        set_parameter(challenge, name, std::move(value));
    }
    if (!has_realm || !has_nonce)
        return std::nullopt;
    return challenge;
}

std::optional<Algorithm> parse_algorithm(std::string_view name)
{
    Algorithm algorithm;
    // The length test keeps size() - 5 from wrapping round on a short name such as MD5, where
    // substr would throw. MD5-sess has 8 characters, so the last 5 are cut and MD5 is left to look
    // up.
    if (name.size() > 5 && ascii::equals_ignoring_case(name.substr(name.size() - 5), "-sess")) {
        algorithm.session = true;
        name.remove_suffix(5);
    }
    if (ascii::equals_ignoring_case(name, "MD5"))
        algorithm.hash = engine::HashAlgorithm::Md5;
    else if (ascii::equals_ignoring_case(name, "SHA-256"))
        algorithm.hash = engine::HashAlgorithm::Sha256;
    else if (ascii::equals_ignoring_case(name, "SHA-512-256"))
        algorithm.hash = engine::HashAlgorithm::Sha512_256;
    else
        return std::nullopt;
    return algorithm;
}

// Gives the standard spelling whatever the server wrote: md5-SESS is parsed and comes back as
// MD5-sess.
std::string algorithm_name(Algorithm algorithm)
{
    std::string name;
    switch (algorithm.hash) {
    case engine::HashAlgorithm::Md5:
        name = "MD5";
        break;
    case engine::HashAlgorithm::Sha256:
        name = "SHA-256";
        break;
    case engine::HashAlgorithm::Sha512_256:
        name = "SHA-512-256";
        break;
    }
    return algorithm.session ? name + "-sess" : name;
}

// RFC 7616 §3.4: "auth-int" protects the body too, so it wins when offered.
static std::optional<Qop> choose_qop(const Challenge& challenge)
{
    // No qop at all selects the oldest form of the digest. That differs from a list without a
    // known option, which ends in nothing below.
    if (!challenge.qop)
        return Qop::None;
    auto offers = [&](std::string_view option) {
        for (const auto& offered : *challenge.qop)
            if (ascii::equals_ignoring_case(offered, option))
                return true;
        return false;
    };
    if (offers("auth-int"))
        return Qop::AuthInt;
    if (offers("auth"))
        return Qop::Auth;
    return std::nullopt;
}

// Puts back the escapes that take_quoted removed, so a realm or nonce with a quote in it returns
// to the server with the same meaning, while the hashes use the plain value.
static std::string quoted(std::string_view name, std::string_view value)
{
    std::string out = std::string(name) + "=\"";
    for (char c : value) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Changes ASCII letters only, so the result does not depend on the locale.
static std::string upper_case(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Reads the challenge, settles qop and algorithm, computes the response and then writes the
// header. The three steps that can fail come first, so past them a value is always returned.
std::optional<std::string> authorization_with_cnonce(std::string_view username, std::string_view password,
    std::string_view challenge_text, std::string_view method, std::string_view request_target,
    std::string_view entity_body, std::string_view cnonce)
{
    auto challenge = parse_challenge(challenge_text);
    if (!challenge)
        return std::nullopt;
    auto qop = choose_qop(*challenge);
    if (!qop)
        return std::nullopt;
    // A challenge that names no algorithm means MD5; one that names an unknown algorithm is
    // refused and does not fall back to it.
    auto algorithm = parse_algorithm(challenge->algorithm.value_or("MD5"));
    if (!algorithm)
        return std::nullopt;

    // The request line carries the method in upper case; the hash must too.
    std::string hashed_method = upper_case(method);
    // The input holds views only, so challenge and hashed_method must live until response returns.
    // The uri hashed here has to be the same text as the uri written into the header below.
    std::string digest = response({ .algorithm = *algorithm, .qop = *qop, .username = username,
        .password = password, .realm = challenge->realm, .nonce = challenge->nonce, .cnonce = cnonce,
        .nc = NONCE_COUNT, .method = hashed_method, .uri = request_target, .entity_body = entity_body });

    // Only the name shown in the header is replaced by its hash; the response above is computed
    // from the real user name in both cases.
    std::string shown_user = challenge->userhash ? user_hash(*algorithm, username, challenge->realm)
                                                 : std::string(username);
    std::string header = "Digest " + quoted("username", shown_user) + ", " + quoted("realm", challenge->realm) + ", "
        + quoted("nonce", challenge->nonce) + ", " + quoted("uri", request_target);
    // Without qop these fields stay out, just as response() leaves them out of the digest. qop and
    // nc are written without quotes, cnonce with them.
    if (*qop != Qop::None) {
        header += std::string(", qop=") + (*qop == Qop::AuthInt ? "auth-int" : "auth");
        header += ", nc=" + std::string(NONCE_COUNT) + ", " + quoted("cnonce", cnonce);
    }
    header += ", " + quoted("response", digest);
    if (challenge->opaque)
        header += ", " + quoted("opaque", *challenge->opaque);
    // The algorithm is left out only in the oldest form with plain MD5. A challenge with qop
    // "auth" and no algorithm is still answered with algorithm=MD5.
    bool plain_rfc2069 = *qop == Qop::None && algorithm->hash == engine::HashAlgorithm::Md5 && !algorithm->session;
    if (!plain_rfc2069)
        header += ", algorithm=" + algorithm_name(*algorithm);
    // Tells the server that username carries a hash and not the name itself.
    if (challenge->userhash)
        header += ", userhash=true";
    return header;
}

static std::string fresh_cnonce()
{
    std::array<unsigned char, CNONCE_RANDOM_BYTES> random {};
    [[maybe_unused]] int ok = RAND_bytes(random.data(), static_cast<int>(random.size()));
    assert(ok == 1 && "the system's random source never fails once OpenSSL has seeded it");
    return engine::to_hex(std::string_view(reinterpret_cast<const char*>(random.data()), random.size()));
}

// Returns nothing for any other kind of authentication; otherwise it draws a new cnonce on each
// call, so two answers to the same challenge differ.
std::optional<std::string> authorization(const model::Auth& auth, std::string_view challenge, std::string_view method,
    std::string_view request_target, std::string_view entity_body)
{
    const auto* digest = std::get_if<model::DigestAuth>(&auth);
    if (!digest)
        return std::nullopt;
    return authorization_with_cnonce(digest->username, digest->password, challenge, method, request_target,
        entity_body, fresh_cnonce());
}

}
