// Authentication settings: the fixed compact JSON (omission matrix of
// references and "secret"), the JSON value's sorted keys, and the union
// reader's rules for every variant, API key and OAuth 2.0 included.
#include "model/auth.h"

#include "read_cases.h"

#include <gtest/gtest.h>

namespace codec = quoll::codec;
using namespace quoll::model;
using namespace quoll::model::testing;

// Each row is checked in both directions: the value is written and compared byte for byte with the
// golden text, then that text is read and compared with the value. A changed key order therefore
// fails here even when a round trip would succeed.
TEST(Auth, GoldenCompactJson)
{
    struct Case {
        const char* name;
        Auth auth;
        const char* golden;
    };
    // The setting types are filled by position, so reordering their members can shift these values
    // without a compile error. The last row runs grant, authUrl, tokenUrl, clientId, clientSecret,
    // its reference, secret, scope, redirectPort, usePkce, accessToken, tokenRef. Ordinary fields
    // are written even when empty, zero or false; the references and `secret` are what disappears.
    // With OAuth 2.0, `secret` follows `clientSecretRef`, while `tokenRef` stands at the very end.
    const Case cases[] = {
        { "none", NoAuth {}, R"({"type":"none"})" },
        { "inherit", InheritAuth {}, R"({"type":"inherit"})" },
        { "bearer empty", BearerAuth {}, R"({"type":"bearer","token":""})" },
        { "bearer token", BearerAuth { "t", "", false }, R"({"type":"bearer","token":"t"})" },
        { "bearer reference", BearerAuth { "", "r", false }, R"({"type":"bearer","token":"","tokenRef":"r"})" },
        { "bearer secret", BearerAuth { "t", "", true }, R"({"type":"bearer","token":"t","secret":true})" },
        { "bearer reference and secret", BearerAuth { "", "r", true }, R"({"type":"bearer","token":"","tokenRef":"r","secret":true})" },
        { "basic empty", BasicAuth {}, R"({"type":"basic","username":"","password":""})" },
        { "basic full", BasicAuth { "u", "p", "r", true }, R"({"type":"basic","username":"u","password":"p","passwordRef":"r","secret":true})" },
        { "basic secret without reference", BasicAuth { "u", "p", "", true }, R"({"type":"basic","username":"u","password":"p","secret":true})" },
        { "digest empty", DigestAuth {}, R"({"type":"digest","username":"","password":""})" },
        { "digest reference", DigestAuth { "u", "", "r", false }, R"({"type":"digest","username":"u","password":"","passwordRef":"r"})" },
        { "sigv4 empty", SigV4Auth {}, R"({"type":"sigv4","accessKey":"","secretKey":"","sessionToken":"","region":"","service":""})" },
        { "sigv4 reference and secret", SigV4Auth { "AK", "", "r", true, "st", "eu-west-1", "s3" },
            R"({"type":"sigv4","accessKey":"AK","secretKey":"","secretKeyRef":"r","secret":true,"sessionToken":"st","region":"eu-west-1","service":"s3"})" },
        { "api key minimal", ApiKeyAuth { "X-Key", "", "", false, ApiKeyLocation::Header }, R"({"type":"apiKey","key":"X-Key","value":"","location":"header"})" },
        { "api key full", ApiKeyAuth { "k", "v", "r", true, ApiKeyLocation::Query },
            R"({"type":"apiKey","key":"k","value":"v","valueRef":"r","secret":true,"location":"query"})" },
        { "oauth2 default", OAuth2Auth {},
            R"({"type":"oauth2","grant":"clientCredentials","authUrl":"","tokenUrl":"","clientId":"","clientSecret":"","scope":"","redirectPort":0,"usePkce":false,"accessToken":""})" },
        { "oauth2 full",
            OAuth2Auth { OAuth2Grant::AuthorizationCode, "https://a/auth", "https://a/token", "id", "cs", "csr", true, "read write", 65535, true, "at", "tr" },
            R"({"type":"oauth2","grant":"authorizationCode","authUrl":"https://a/auth","tokenUrl":"https://a/token","clientId":"id","clientSecret":"cs",)"
            R"("clientSecretRef":"csr","secret":true,"scope":"read write","redirectPort":65535,"usePkce":true,"accessToken":"at","tokenRef":"tr"})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(codec::to_json_compact(c.auth), c.golden);
        auto read = codec::from_json_text<Auth>(c.golden);
        // Guards the dereference below: a failed read ends the whole test here, so later rows do
        // not run.
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(*read, c.auth);
    }
}

// For every scheme with a credential: the reference key appears only when not
// empty, "secret" only when true, right after the reference (or the
// credential when the reference is empty); "secret":false never appears.
TEST(Auth, OmissionMatrixOfReferencesAndSecret)
{
    struct Scheme {
        const char* name;
        const char* credential_key;
        const char* reference_key;
        // A plain function pointer is enough because the lambdas below capture nothing. Their
        // explicit `-> Auth` is needed: a lambda returning BearerAuth would not convert to a
        // pointer whose return type is Auth.
        Auth (*make)(std::string reference, bool secret);
    };
    // Every `make` sets the credential to "c", the text that the loop searches for, and gives the
    // other fields short fillers or nothing.
    const Scheme schemes[] = {
        { "bearer", "token", "tokenRef", [](std::string r, bool s) -> Auth { return BearerAuth { "c", r, s }; } },
        { "basic", "password", "passwordRef", [](std::string r, bool s) -> Auth { return BasicAuth { "u", "c", r, s }; } },
        { "digest", "password", "passwordRef", [](std::string r, bool s) -> Auth { return DigestAuth { "u", "c", r, s }; } },
        { "sigv4", "secretKey", "secretKeyRef", [](std::string r, bool s) -> Auth { return SigV4Auth { "a", "c", r, s, "", "", "" }; } },
        { "apiKey", "value", "valueRef", [](std::string r, bool s) -> Auth { return ApiKeyAuth { "k", "c", r, s, ApiKeyLocation::Header }; } },
        { "oauth2", "clientSecret", "clientSecretRef", [](std::string r, bool s) -> Auth {
             OAuth2Auth o;
             o.client_secret = "c";
             o.client_secret_ref = r;
             o.secret = s;
             return o;
         } },
    };
    for (const auto& scheme : schemes) {
        for (std::string reference : { "", "ref-1" }) {
            for (bool secret : { false, true }) {
                SCOPED_TRACE(std::string(scheme.name) + " reference=" + reference + " secret=" + (secret ? "true" : "false"));
                std::string json = codec::to_json_compact(scheme.make(reference, secret));
                std::string after = "\"" + std::string(scheme.credential_key) + "\":\"c\"";
                ASSERT_NE(json.find(after), std::string::npos) << json;
                // Builds the exact run of text that must start at the credential. Bearer with both
                // parts gives `"token":"c","tokenRef":"ref-1","secret":true`; with neither it is
                // the credential alone.
                std::string expected_tail = after;
                if (!reference.empty())
                    expected_tail += ",\"" + std::string(scheme.reference_key) + "\":\"" + reference + "\"";
                if (secret)
                    expected_tail += ",\"secret\":true";
                // A comma or the closing brace must follow, because bearer ends here while sigv4
                // goes on with `sessionToken`. With both parts absent, this check alone would also
                // accept a stray reference key after the credential, so the searches below test
                // presence separately.
                bool tail_in_place = json.find(expected_tail + ",") != std::string::npos || json.find(expected_tail + "}") != std::string::npos;
                EXPECT_TRUE(tail_in_place) << json << " lacks " << expected_tail;
                EXPECT_EQ(json.find(scheme.reference_key) != std::string::npos, !reference.empty()) << json;
                // Searching with both quotes matters for sigv4, whose `secretKey` would otherwise
                // match even when the flag is absent.
                EXPECT_EQ(json.find("\"secret\"") != std::string::npos, secret) << json;
                EXPECT_EQ(json.find("\"secret\":false"), std::string::npos) << json;
            }
        }
    }
}

// The tree built by `to_json_value` dumps its keys in byte order, so `type` moves from the front
// to behind `token`, unlike in the compact writer. `token` precedes `tokenRef` because a prefix
// sorts before its extension. What is left out stays the same in both forms.
TEST(Auth, JsonValueKeepsKeysSorted)
{
    EXPECT_EQ(codec::to_json_value(Auth { BearerAuth { "t", "r", true } }).dump(), R"({"secret":true,"token":"t","tokenRef":"r","type":"bearer"})");
    EXPECT_EQ(codec::to_json_value(Auth { BearerAuth { "t", "", false } }).dump(), R"({"token":"t","type":"bearer"})");
    EXPECT_EQ(codec::to_json_value(Auth { ApiKeyAuth { "k", "", "", false, ApiKeyLocation::Query } }).dump(),
        R"({"key":"k","location":"query","type":"apiKey","value":""})");
    EXPECT_EQ(codec::to_json_value(Auth { NoAuth {} }).dump(), R"({"type":"none"})");
}

// The tail lists the tags the reader accepts, in a fixed order. Both `oAuth2` and `oauth2` are in
// it because both are read, though `oauth2` is the one written. YamlReading repeats the list in
// full in its row for `type: 1`, so a new variant has to be added in both places.
static const char* const UNKNOWN_TAIL = ", expected one of `none`, `inherit`, `bearer`, `basic`, `digest`, `sigv4`, `apiKey`, `oAuth2`, `oauth2`";

// A row holds a label, the kind of input, the input, and then either the compact JSON expected
// from the value read or nullptr followed by the error message. Comparing through the writer makes
// an accepted alias show up under its main name: `token_ref` goes in, `tokenRef` comes out.
TEST(Auth, JsonReading)
{
    // The rows keep only the pointer from `c_str()`, so these strings must stay alive and
    // unchanged until the table has been checked.
    static const std::string unknown_bearer = std::string("unknown variant `Bearer`") + UNKNOWN_TAIL;
    static const std::string unknown_aws = std::string("unknown variant `aws`") + UNKNOWN_TAIL;
    // A lone OAuth 2.0 tag is enough to read, so these are the values that missing fields fall
    // back to. The two references and `secret` have defaults too, but those are not written.
    static const char* const OAUTH2_DEFAULT =
        R"({"type":"oauth2","grant":"clientCredentials","authUrl":"","tokenUrl":"","clientId":"","clientSecret":"","scope":"","redirectPort":0,"usePkce":false,"accessToken":""})";
    // The tag may stand anywhere in the object, so a field cannot be judged until the tag is
    // found. Each variant then has its own rules: bearer requires `token`, though an empty one
    // will do, while basic, digest and sigv4 default their texts to empty. An alias is the same
    // field as its main name, so giving both is a duplicate, reported under the main name
    // whichever came first. Sigv4 has no such alias, so `secret_key_ref` is dropped as an unknown
    // key.
    const ReadCase cases[] = {
        { "oAuth2 read, oauth2 written", Source::JsonText, R"({"type":"oAuth2"})", OAUTH2_DEFAULT },
        { "oauth2 tag alone", Source::JsonValue, R"({"type":"oauth2"})", OAUTH2_DEFAULT },
        { "capital Bearer", Source::JsonText, R"({"type":"Bearer","token":"t"})", nullptr, unknown_bearer.c_str() },
        { "aws", Source::JsonValue, R"({"type":"aws"})", nullptr, unknown_aws.c_str() },
        { "no type", Source::JsonText, R"({"token":"t"})", nullptr, "missing field `type`" },
        { "type twice", Source::JsonText, R"({"type":"bearer","token":"t","type":"bearer"})", nullptr, "duplicate field `type`" },
        { "tag last", Source::JsonText, R"({"token":"t","tokenRef":"r","type":"bearer"})", R"({"type":"bearer","token":"t","tokenRef":"r"})" },
        { "none drops keys", Source::JsonText, R"({"type":"none","token":"t","x":[{}]})", R"({"type":"none"})" },
        { "inherit drops keys", Source::JsonText, R"({"token":"t","type":"inherit"})", R"({"type":"inherit"})" },
        { "bearer without token", Source::JsonText, R"({"type":"bearer","tokenRef":"r"})", nullptr, "missing field `token`" },
        { "bearer empty token", Source::JsonText, R"({"type":"bearer","token":""})", R"({"type":"bearer","token":""})" },
        { "token_ref", Source::JsonText, R"({"type":"bearer","token":"","token_ref":"r"})", R"({"type":"bearer","token":"","tokenRef":"r"})" },
        { "tokenRef and token_ref", Source::JsonText, R"({"type":"bearer","token":"","tokenRef":"a","token_ref":"b"})", nullptr, "duplicate field `tokenRef`" },
        { "password_ref basic", Source::JsonText, R"({"type":"basic","password_ref":"r"})", R"({"type":"basic","username":"","password":"","passwordRef":"r"})" },
        { "password_ref digest", Source::JsonText, R"({"type":"digest","password_ref":"r"})", R"({"type":"digest","username":"","password":"","passwordRef":"r"})" },
        { "passwordRef and password_ref", Source::JsonText, R"({"type":"digest","password_ref":"a","passwordRef":"b"})", nullptr, "duplicate field `passwordRef`" },
        { "basic tag alone", Source::JsonText, R"({"type":"basic"})", R"({"type":"basic","username":"","password":""})" },
        { "sigv4 tag alone", Source::JsonText, R"({"type":"sigv4"})", R"({"type":"sigv4","accessKey":"","secretKey":"","sessionToken":"","region":"","service":""})" },
        { "secret_key_ref is not a key", Source::JsonText, R"({"type":"sigv4","secret_key_ref":"r"})",
            R"({"type":"sigv4","accessKey":"","secretKey":"","sessionToken":"","region":"","service":""})" },
        { "secret false read, not written", Source::JsonText, R"({"type":"bearer","token":"t","secret":false})", R"({"type":"bearer","token":"t"})" },
        { "secret as a text", Source::JsonText, R"({"type":"bearer","token":"t","secret":"true"})", nullptr, "invalid type: string \"true\", expected a boolean" },
        { "secret null", Source::JsonValue, R"({"type":"bearer","token":"t","secret":null})", nullptr, "invalid type: null, expected a boolean" },
        { "token number", Source::JsonValue, R"({"type":"bearer","token":123})", nullptr, "invalid type: integer `123`, expected a string" },
        { "numeric tag", Source::JsonValue, R"({"type":0})", nullptr, "invalid type: integer `0`, expected variant identifier" },
        { "a text", Source::JsonValue, R"("bearer")", nullptr, "invalid type: string \"bearer\", expected internally tagged enum Auth" },
        { "false", Source::JsonValue, R"(false)", nullptr, "invalid type: boolean `false`, expected internally tagged enum Auth" },
        { "positional bearer alone", Source::JsonValue, R"(["bearer"])", nullptr, "invalid length 0, expected struct variant Auth::Bearer with 3 elements" },
        { "positional bearer", Source::JsonValue, R"(["bearer","t"])", R"({"type":"bearer","token":"t"})" },
        { "positional bearer full", Source::JsonText, R"(["bearer","t","r",true])", R"({"type":"bearer","token":"t","tokenRef":"r","secret":true})" },
        { "positional bearer too long", Source::JsonValue, R"(["bearer","t","r",true,"x"])", nullptr, "invalid length 4, expected 3 elements in sequence" },
        { "positional none and a value", Source::JsonValue, R"(["none",1])", nullptr, "invalid length 1, expected 0 elements in sequence" },
        { "positional inherit", Source::JsonValue, R"(["inherit"])", R"({"type":"inherit"})" },
        { "positional empty", Source::JsonValue, R"([])", nullptr, "missing field `type`" },
    };
    // In the list form the tag comes first, the fields follow in order, and the tag is not counted
    // in the lengths. `["bearer"]` has length 0 and fails because `token` is required,
    // `["bearer","t"]` is enough because the rest have defaults, and four values after the tag are
    // one more than the 3 that fit. `["none",1]` fails with length 1, unlike the object form,
    // where none drops extra keys. An empty list has no tag and is reported as a missing `type`.
    expect_reads<Auth>(cases);
}

// Bare YAML scalars have a type, and the reader does not turn them back into text: `1234` is
// refused where a string is expected, while `'1234'` is accepted. `0123` is read as the decimal
// integer 123, so the message lacks the leading zero. `password:` with no value is null and an
// error, while leaving the key out gives the empty default. `yes` stays a string, so it cannot
// serve as a boolean.
TEST(Auth, YamlReading)
{
    // The tag is the exception: `type: 1` is taken as the text `1` and fails as an unknown
    // variant, where a JSON number fails as a wrong type.
    const ReadCase cases[] = {
        { "basic password unquoted number", Source::Yaml, "type: basic\nusername: u\npassword: 1234\n", nullptr, "invalid type: integer `1234`, expected a string" },
        { "basic password quoted digits", Source::Yaml, "type: basic\nusername: u\npassword: '1234'\n", R"({"type":"basic","username":"u","password":"1234"})" },
        { "password with no value", Source::Yaml, "type: basic\nusername: u\npassword:\n", nullptr, "invalid type: null, expected a string" },
        { "password left out", Source::Yaml, "type: basic\nusername: u\n", R"({"type":"basic","username":"u","password":""})" },
        { "username true", Source::Yaml, "type: digest\nusername: true\n", nullptr, "invalid type: boolean `true`, expected a string" },
        { "region tilde", Source::Yaml, "type: sigv4\nregion: ~\n", nullptr, "invalid type: null, expected a string" },
        { "token of digits", Source::Yaml, "type: bearer\ntoken: 0123\n", nullptr, "invalid type: integer `123`, expected a string" },
        { "secret true", Source::Yaml, "type: bearer\ntoken: t\nsecret: true\n", R"({"type":"bearer","token":"t","secret":true})" },
        { "secret quoted", Source::Yaml, "type: bearer\ntoken: t\nsecret: 'true'\n", nullptr, "invalid type: string \"true\", expected a boolean" },
        { "secret yes", Source::Yaml, "type: bearer\ntoken: t\nsecret: yes\n", nullptr, "invalid type: string \"yes\", expected a boolean" },
        { "tag last", Source::Yaml, "token: abc\ntype: bearer\n", R"({"type":"bearer","token":"abc"})" },
        { "oAuth2", Source::Yaml, "type: oAuth2\nclientId: id\n",
            R"({"type":"oauth2","grant":"clientCredentials","authUrl":"","tokenUrl":"","clientId":"id","clientSecret":"","scope":"","redirectPort":0,"usePkce":false,"accessToken":""})" },
        { "numeric tag is text in YAML", Source::Yaml, "type: 1\n", nullptr, "unknown variant `1`, expected one of `none`, `inherit`, `bearer`, `basic`, `digest`, `sigv4`, `apiKey`, `oAuth2`, `oauth2`" },
        { "position key", Source::Yaml, "type: bearer\n0: tok\n1: ref\n", R"({"type":"bearer","token":"tok","tokenRef":"ref"})" },
        { "position past the fields", Source::Yaml, "type: bearer\ntoken: t\n3: x\n99: y\n", R"({"type":"bearer","token":"t"})" },
        { "position and name", Source::Yaml, "type: bearer\ntoken: t\n0: u\n", nullptr, "duplicate field `token`" },
        { "null key", Source::Yaml, "type: bearer\ntoken: t\n~: x\n", nullptr, "invalid type: null, expected field identifier" },
        { "boolean key", Source::Yaml, "type: bearer\ntoken: t\ntrue: x\n", nullptr, "invalid type: boolean `true`, expected field identifier" },
        { "negative key", Source::Yaml, "type: bearer\ntoken: t\n-1: x\n", nullptr, "invalid type: integer `-1`, expected field identifier" },
        { "fractional key", Source::Yaml, "type: bearer\ntoken: t\n1.5: x\n", nullptr, "invalid type: floating point `1.5`, expected field identifier" },
        { "collection key", Source::Yaml, "type: bearer\ntoken: t\n? [a]\n: x\n", nullptr, "invalid type: sequence, expected field identifier" },
        { "odd keys in none are dropped", Source::Yaml, "type: none\n~: x\ntrue: y\n", R"({"type":"none"})" },
        { "sequence", Source::Yaml, "[bearer, tok]\n", R"({"type":"bearer","token":"tok"})" },
    };
    // An integer key names a field by its position after the tag: for bearer, 0 is `token` and 1
    // is `tokenRef`. Position 0 beside a `token` key is thus a duplicate, while 3 and 99 lie past
    // the three fields and are ignored. Null, boolean, negative, fractional and list keys are
    // errors, because they cannot identify a field. With `type: none` no field is looked up, so
    // odd keys are dropped there.
    expect_reads<Auth>(cases);
    // An alias is followed to its scalar for the tag.
    auto aliased = codec::from_yaml<Auth>("type: &t bearer\ntoken: *t\n");
    ASSERT_TRUE(aliased) << aliased.error().message();
    // The anchor is on the tag, and `*t` repeats its text as the token, so the token is the word
    // "bearer". The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(*aliased, (Auth { BearerAuth { "bearer", "", false } }));
}

// Only `key` is required for an API key, and every OAuth 2.0 field has a default. Null does not
// stand for a missing `location`: it is refused like a number or a list.
TEST(Auth, ApiKeyAndOAuth2Reading)
{
    // An enum such as `location` is read from its exact name, with case significant, or from a map
    // whose single key is that name, as in `{"query":null}`. An empty map and one with two keys
    // fail with the same message. `grant` is written in camel case, so `client_credentials` is
    // unknown.
    const ReadCase cases[] = {
        { "api key without key", Source::JsonText, R"({"type":"apiKey","value":"v"})", nullptr, "missing field `key`" },
        { "api key with key alone", Source::JsonText, R"({"type":"apiKey","key":"X-Key"})", R"({"type":"apiKey","key":"X-Key","value":"","location":"header"})" },
        { "value_ref", Source::JsonText, R"({"type":"apiKey","key":"k","value_ref":"r"})", R"({"type":"apiKey","key":"k","value":"","valueRef":"r","location":"header"})" },
        { "valueRef and value_ref", Source::JsonText, R"({"type":"apiKey","key":"k","valueRef":"a","value_ref":"b"})", nullptr, "duplicate field `valueRef`" },
        { "location query", Source::JsonText, R"({"type":"apiKey","key":"k","location":"query"})", R"({"type":"apiKey","key":"k","value":"","location":"query"})" },
        { "location Query", Source::JsonText, R"({"type":"apiKey","key":"k","location":"Query"})", nullptr, "unknown variant `Query`, expected `header` or `query`" },
        { "location one-key map", Source::JsonValue, R"({"type":"apiKey","key":"k","location":{"query":null}})", R"({"type":"apiKey","key":"k","value":"","location":"query"})" },
        { "location two-key map", Source::JsonValue, R"({"type":"apiKey","key":"k","location":{"query":null,"header":null}})", nullptr, "invalid value: map, expected map with a single key" },
        { "location empty map", Source::JsonValue, R"({"type":"apiKey","key":"k","location":{}})", nullptr, "invalid value: map, expected map with a single key" },
        { "location number", Source::JsonValue, R"({"type":"apiKey","key":"k","location":1})", nullptr, "invalid type: integer `1`, expected string or map" },
        { "location null", Source::JsonValue, R"({"type":"apiKey","key":"k","location":null})", nullptr, "invalid type: null, expected string or map" },
        { "location list", Source::JsonValue, R"({"type":"apiKey","key":"k","location":["query"]})", nullptr, "invalid type: sequence, expected string or map" },
        { "grant client_credentials", Source::JsonText, R"({"type":"oauth2","grant":"client_credentials"})", nullptr,
            "unknown variant `client_credentials`, expected `clientCredentials` or `authorizationCode`" },
        { "grant true", Source::JsonText, R"({"type":"oauth2","grant":true})", nullptr, "invalid type: boolean `true`, expected string or map" },
        { "redirectPort 65535", Source::JsonText, R"({"type":"oauth2","redirectPort":65535,"usePkce":true})",
            R"({"type":"oauth2","grant":"clientCredentials","authUrl":"","tokenUrl":"","clientId":"","clientSecret":"","scope":"","redirectPort":65535,"usePkce":true,"accessToken":""})" },
        { "redirectPort 65536", Source::JsonText, R"({"type":"oauth2","redirectPort":65536})", nullptr, "invalid value: integer `65536`, expected u16" },
        { "redirectPort negative", Source::JsonValue, R"({"type":"oauth2","redirectPort":-1})", nullptr, "invalid value: integer `-1`, expected u16" },
        { "redirectPort text", Source::JsonValue, R"({"type":"oauth2","redirectPort":"8089"})", nullptr, "invalid type: string \"8089\", expected u16" },
        { "redirectPort fraction", Source::JsonValue, R"({"type":"oauth2","redirectPort":80.5})", nullptr, "invalid type: floating point `80.5`, expected u16" },
        { "usePkce text", Source::JsonValue, R"({"type":"oauth2","usePkce":"true"})", nullptr, "invalid type: string \"true\", expected a boolean" },
        { "positional api key alone", Source::JsonValue, R"(["apiKey"])", nullptr, "invalid length 0, expected struct variant Auth::ApiKey with 5 elements" },
        { "positional api key", Source::JsonValue, R"(["apiKey","k","v","",false,"query"])", R"({"type":"apiKey","key":"k","value":"v","location":"query"})" },
        { "positional api key too long", Source::JsonValue, R"(["apiKey","k","v","",false,"query",1])", nullptr, "invalid length 6, expected 5 elements in sequence" },
        { "positional oauth2 alone", Source::JsonValue, R"(["oauth2"])",
            R"({"type":"oauth2","grant":"clientCredentials","authUrl":"","tokenUrl":"","clientId":"","clientSecret":"","scope":"","redirectPort":0,"usePkce":false,"accessToken":""})" },
        { "positional oauth2 too long", Source::JsonValue, R"(["oauth2","clientCredentials","","","","","",false,"",0,false,"","",""])", nullptr,
            "invalid length 13, expected 12 elements in sequence" },
        { "YAML location map form", Source::Yaml, "type: apiKey\nkey: k\nlocation: {query: ~}\n", R"({"type":"apiKey","key":"k","value":"","location":"query"})" },
        { "YAML location number", Source::Yaml, "type: apiKey\nkey: k\nlocation: 1\n", nullptr, "invalid type: integer `1`, expected string or map" },
        { "YAML quoted port", Source::Yaml, "type: oauth2\nredirectPort: '8089'\n", nullptr, "invalid type: string \"8089\", expected u16" },
        { "YAML hex port", Source::Yaml, "type: oauth2\nredirectPort: 0x1F99\n",
            R"({"type":"oauth2","grant":"clientCredentials","authUrl":"","tokenUrl":"","clientId":"","clientSecret":"","scope":"","redirectPort":8089,"usePkce":false,"accessToken":""})" },
        { "YAML key of digits", Source::Yaml, "type: apiKey\nkey: 42\n", nullptr, "invalid type: integer `42`, expected a string" },
    };
    // `redirectPort` must fit 0 to 65535. An integer outside that range is an invalid value, while
    // a text or a fraction is an invalid type. YAML hexadecimal counts as an integer: 0x1F99 is
    // 4096 + 3840 + 144 + 9 = 8089. In the list form `["apiKey"]` fails because `key` is required,
    // whereas `["oauth2"]` gives the defaults. The accepted API key list still needs its empty
    // reference and false flag, so that "query" lands in the fifth place.
    expect_reads<Auth>(cases);
}

// Starts from values instead of documents, and checks both that the YAML reads back to an equal
// value and that writing it again gives the same bytes.
TEST(Auth, YamlWriteReadsBackUnchanged)
{
    // Credentials such as "123", "true", "null", "~" and "1e3" would be numbers, booleans or nulls
    // if written bare, and the reader refuses those where it expects text. These rows pass only if
    // the writer marks them as strings.
    const Auth settings[] = {
        NoAuth {},
        InheritAuth {},
        BearerAuth { "", "", false },
        BearerAuth { "123", "ref", true },
        BasicAuth { "true", "null", "", false },
        DigestAuth { "u", "~", "r", true },
        SigV4Auth { "AK", "", "", false, "", "us-east-1", "execute-api" },
        ApiKeyAuth { "X-Api-Key", "1e3", "", false, ApiKeyLocation::Query },
        OAuth2Auth { OAuth2Grant::AuthorizationCode, "https://a/auth", "", "id", "", "ref", true, "", 8089, true, "", "tok" },
    };
    for (const auto& auth : settings) {
        std::string yaml = codec::to_yaml(auth);
        SCOPED_TRACE(yaml);
        EXPECT_TRUE(yaml.starts_with("type: "));
        auto read = codec::from_yaml<Auth>(yaml);
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(*read, auth);
        EXPECT_EQ(codec::to_yaml(*read), yaml);
    }
}

TEST(Auth, EqualSettingsGiveEqualBytesAndCopiesAreDeep)
{
    Auth source = BasicAuth { "user", "pass", "", true };
    Auth copy = source;
    EXPECT_EQ(copy, source);
    EXPECT_EQ(codec::to_json_compact(copy), codec::to_json_compact(source));
    // Changing the copy must leave the source alone, which would fail if the two shared their
    // strings. `std::get` throws when another alternative is held; here the copy holds BasicAuth.
    std::get<BasicAuth>(copy).password = "other";
    EXPECT_EQ(std::get<BasicAuth>(source).password, "pass");
    EXPECT_NE(codec::to_json_compact(copy), codec::to_json_compact(source));
}
