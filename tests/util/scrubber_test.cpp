/*
 * Pins down how secret values and their encoded spellings are found in text and replaced by ***.
 * The first tests take the pieces alone: two hex-lowering helpers, then encoded_variants, whose
 * ordered list is held against a fixed table and against base64 built around random neighbours.
 * The Scrubber tests build an object from a set of values and compare its whole output. There
 * apply looks for values and encoded forms as they stand in the text, while apply_deep also sees
 * through JSON escapes. The base64 tests share one calculation, which finds the characters of an
 * encoding that depend on the value alone.
 */
#include "util/scrubber.h"

#include "util/base64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::scrub {
namespace {

using namespace std::string_view_literals;

// One input and its exact output, shared by the hex-lowering tests and a deep-scrub test. The
// views point at string literals, so they stay valid for the whole run.
struct TextCase {
    const char* name;
    std::string_view input;
    std::string_view expected;
};

// The helper does not check that hex digits follow the percent: "%ZZ" is lowered too, and a
// percent near the end takes whatever is left. In "%%AB" the first percent claims "%A" as its two
// characters, so the second percent starts no escape of its own and B keeps its case.
TEST(ScrubLowerHex, LowersTheTwoCharactersAfterEveryPercent)
{
    const TextCase cases[] = {
        { "escapes lowered", "%2F%3A%C3%A9", "%2f%3a%c3%a9" },
        { "text around kept", "AB%2FCD", "AB%2fCD" },
        { "any two characters", "%ZZ", "%zz" },
        { "percent at the end", "AB%", "AB%" },
        { "one character left", "%A", "%a" },
        { "a percent inside the two", "%%AB", "%%aB" },
        { "unicode escapes untouched", "\\u00E9", "\\u00E9" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_ascii_lowercase_hex(c.input), c.expected);
    }
}

// The count of four is in characters, not bytes. In the last case the two-byte character after the
// marker uses up one of the four, so A, B and C are lowered and D stays; counting bytes would have
// stopped after B.
TEST(ScrubLowerHex, LowersUpToFourCharactersAfterEveryUnicodeEscape)
{
    const TextCase cases[] = {
        { "escapes lowered", "\\u00E9\\uD83D\\uDE00", "\\u00e9\\ud83d\\ude00" },
        { "only four characters", "\\uABCDEF", "\\uabcdEF" },
        { "fewer than four", "X\\uAB", "X\\uab" },
        { "marker at the end", "AB\\u", "AB\\u" },
        { "capital U is no escape", "\\UABCD", "\\UABCD" },
        { "percent escapes untouched", "%2F", "%2F" },
        { "a non-ASCII character counts as one", "\\u\xc3\x89" "ABCD", "\\u\xc3\x89" "abcD" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_ascii_lowercase_hex_escapes(c.input), c.expected);
    }
}

// A value with its full expected list. Order and duplicates both count, because the test compares
// the lists as vectors.
struct VariantsCase {
    std::string_view value;
    std::vector<std::string_view> variants;
};

// Worked out by hand from RFC 8259 §7, RFC 3986 §2 and RFC 4648 §4–5.
TEST(ScrubEncodedVariants, ListsEveryFormInOrder)
{
    const VariantsCase cases[] = {
        // A slash: escaped-slash JSON form even though plain JSON changes nothing.
        { "abc/def",
            {
                "abc\\/def",
                "abc%2Fdef",
                "abc%2fdef",
                "abc%2Fdef",
                "YWJjL2RlZ",
                "FiYy9kZW",
                "hYmMvZGVm",
                "YWJjL2RlZ",
                "FiYy9kZW",
                "hYmMvZGVm",
            } },
        // Six ASCII letters and digits: only the two aligned base64 fragments.
        { "s3cr3t",
            {
                "czNjcjN0",
                "czNjcjN0",
            } },
        { "p@ss w\"rd<\xc3\xa9>",
            {
                "p@ss w\\\"rd<\xc3\xa9>",
                "p@ss w\\u0022rd\\u003C\\u00E9\\u003E",
                "p@ss w\\u0022rd\\u003c\\u00e9\\u003e",
                "p%40ss%20w%22rd%3C%C3%A9%3E",
                "p%40ss%20w%22rd%3c%c3%a9%3e",
                "p%40ss+w%22rd%3C%C3%A9%3E",
                "cEBzcyB3InJkPMOpP",
                "BAc3MgdyJyZDzDqT",
                "wQHNzIHcicmQ8w6k+",
                "cEBzcyB3InJkPMOpP",
                "BAc3MgdyJyZDzDqT",
                "wQHNzIHcicmQ8w6k-",
            } },
        // Control characters: short JSON escapes, \u00xx in lower case, DEL left alone by JSON.
        { "tab\x09here\x01\x7f",
            {
                "tab\\there\\u0001\x7f",
                "tab\\u0009here\\u0001\\u007F",
                "tab\\u0009here\\u0001\\u007f",
                "tab%09here%01%7F",
                "tab%09here%01%7f",
                "tab%09here%01%7F",
                "dGFiCWhlcmUBf",
                "RhYgloZXJlAX",
                "0YWIJaGVyZQF/",
                "dGFiCWhlcmUBf",
                "RhYgloZXJlAX",
                "0YWIJaGVyZQF_",
            } },
        // Above U+FFFF: a surrogate pair.
        { "k\xe2\x82\xacy\xf0\x9f\x98\x80xyz",
            {
                "k\\u20ACy\\uD83D\\uDE00xyz",
                "k\\u20acy\\ud83d\\ude00xyz",
                "k%E2%82%ACy%F0%9F%98%80xyz",
                "k%e2%82%acy%f0%9f%98%80xyz",
                "k%E2%82%ACy%F0%9F%98%80xyz",
                "a+KCrHnwn5iAeHl6",
                "vigqx58J+YgHh5e",
                "r4oKsefCfmIB4eX",
                "a-KCrHnwn5iAeHl6",
                "vigqx58J-YgHh5e",
                "r4oKsefCfmIB4eX",
            } },
        { "ab+/c?d",
            {
                "ab+\\/c?d",
                "ab\\u002B/c?d",
                "ab\\u002b/c?d",
                "ab%2B%2Fc%3Fd",
                "ab%2b%2fc%3fd",
                "ab%2B%2Fc%3Fd",
                "YWIrL2M/Z",
                "FiKy9jP2",
                "hYisvYz9k",
                "YWIrL2M_Z",
                "FiKy9jP2",
                "hYisvYz9k",
            } },
        // Six characters in eight bytes: all six fragments.
        { "\xc3\xa9\xc3\xa9"
          "abcd",
            {
                "\\u00E9\\u00E9abcd",
                "\\u00e9\\u00e9abcd",
                "%C3%A9%C3%A9abcd",
                "%c3%a9%c3%a9abcd",
                "%C3%A9%C3%A9abcd",
                "w6nDqWFiY2",
                "Opw6lhYmNk",
                "DqcOpYWJjZ",
                "w6nDqWFiY2",
                "Opw6lhYmNk",
                "DqcOpYWJjZ",
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::vector<std::string> variants = encoded_variants(c.value);
        EXPECT_EQ(std::vector<std::string>(c.variants.begin(), c.variants.end()), variants);
    }
}

// Whatever bytes stand before and after a value, each aligned fragment sits in
// the base64 of the whole at the value's position.
TEST(ScrubEncodedVariants, Base64FragmentsSurviveAnyNeighbouringBytes)
{
    // A fixed seed gives the same sequence on each run, so a failing round can be repeated.
    std::mt19937 random(4648);
    auto random_bytes = [&](size_t length) {
        std::string bytes(length, '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(random() & 0xFF);
        return bytes;
    };
    for (int round = 0; round < 400; ++round) {
        // Lengths run from 7 to 26 bytes. At seven bytes the shortest fragment, the one at shift
        // 1, still has eight characters: it runs from index 2 up to 64 / 6 = 10.
        std::string value = random_bytes(7 + random() % 20);
        std::string before = random_bytes(random() % 10);
        std::string after = random_bytes(random() % 4);
        std::vector<std::string> variants = encoded_variants(value);
        // Stops the test before the index below, which subtracts 6 from an unsigned size, could
        // wrap round.
        ASSERT_GE(variants.size(), 6u);
        // Three bytes fill exactly four base64 characters, so only the remainder of the preceding
        // length changes how the value's bits are split.
        size_t shift = before.size() % 3;
        // The first character whose six bits all come from the value, which is 8 * before / 6
        // rounded up. With 4 bytes before, the value starts at bit 32; character 5 covers bits 30
        // to 35 and is shared, so the result is 37 / 6 = 6.
        size_t first_whole = (8 * before.size() + 5) / 6;
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << before.size() << " bytes before");
        for (size_t alphabet_index = 0; alphabet_index < 2; ++alphabet_index) {
            auto alphabet = alphabet_index == 0 ? base64::Alphabet::Standard : base64::Alphabet::UrlSafe;
            std::string whole = base64::encode(before + value + after, alphabet, base64::Padding::With);
            // The fragments are the last six entries, three for each alphabet, ordered by shift.
            // With 12 variants, the URL-safe fragment for shift 2 is at 12 - 6 + 3 + 2 = 11.
            const std::string& fragment = variants[variants.size() - 6 + alphabet_index * 3 + shift];
            EXPECT_EQ(whole.substr(first_whole, fragment.size()), fragment);
            // Nothing that depends only on the value is left out.
            EXPECT_EQ(first_whole + fragment.size(), 8 * (before.size() + value.size()) / 6);
        }
    }
}

TEST(Scrubber, WithoutValuesLeavesTextAlone)
{
    std::string_view text = R"({"a":"\u0073ecret\n", "b": "%41"})";
    for (const Scrubber& scrubber : { Scrubber(std::vector<std::string> {}), Scrubber({ "", "" }) }) {
        EXPECT_EQ(scrubber.apply(text), text);
        EXPECT_EQ(scrubber.apply_deep(text), text);
        EXPECT_EQ(scrubber.apply(""), "");
    }
}

// Like TextCase, but with the values the scrubber is built from. The plain and the deep masking
// tables both use it.
struct ScrubCase {
    const char* name;
    std::vector<std::string_view> values;
    std::string_view text;
    std::string_view expected;
};

TEST(Scrubber, MasksValuesAndTheirEncodedForms)
{
    // Where two values start at the same place the longer one wins: "<secret-longer>" becomes
    // "<***>", not "<***-longer>". Matches that touch each get a mask of their own here, so
    // "abcdef" gives six stars. The base64 case keeps "I=" because the 64 bits of "hunter22" fill
    // ten whole characters and the eleventh is only partly the value's.
    const ScrubCase cases[] = {
        { "plain value", { "hunter2" }, "password=hunter2&x=1", "password=***&x=1" },
        { "every occurrence", { "tok3n" }, "tok3n tok3n", "*** ***" },
        { "case matters", { "Secret1" }, "secret1 SECRET1 Secret1", "secret1 SECRET1 ***" },
        { "five characters only as written", { "a/b c" }, "a/b c|a%2Fb%20c|a\\/b c", "***|a%2Fb%20c|a\\/b c" },
        { "prefix value inside the longer", { "secret", "secret-longer" }, "<secret-longer>", "<***>" },
        { "shorter value alone", { "secret", "secret-longer" }, "<secret-long>", "<***-long>" },
        { "touching values", { "abc", "def" }, "abcdef", "******" },
        { "JSON with escaped slashes", { "a/b/c/d" }, R"({"u":"a\/b\/c\/d"})", R"({"u":"***"})" },
        { "JSON-escaped quote and backslash", { "pa\"ss\\wd" }, R"({"p":"pa\"ss\\wd"})", R"({"p":"***"})" },
        { "URL with lower-case escapes", { "a/b?c=d" }, "/x?q=a%2fb%3fc%3dd&y", "/x?q=***&y" },
        { "URL with upper-case escapes", { "a/b?c=d" }, "/x?q=a%2Fb%3Fc%3Dd&y", "/x?q=***&y" },
        { "form body with plus for space", { "pass word!" }, "u=me&p=pass+word%21", "u=me&p=***" },
        { "unicode-escaped in a script", { "<tag>&co" }, "s='\\u003ctag\\u003e\\u0026co'", "s='***'" },
        { "base64 of the value", { "hunter22" }, "aHVudGVyMjI=", "***I=" },
        { "empty value ignored", { "", "hunter2" }, "hunter2", "***" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Scrubber(c.values).apply(c.text), c.expected);
    }
}

// The characters of the encoding that carry only password bits are masked,
// wherever the password falls in the encoded bytes; those shared with
// neighbouring bytes stay.
TEST(Scrubber, MasksAPasswordInsideABasicAuthorizationHeader)
{
    const std::string password = "Tr0ub4dor&3";
    Scrubber scrubber({ password });
    // With the colon, the prefix runs from 1 to 9 bytes, so each of the three base64 alignments
    // comes up three times.
    for (size_t user_length = 0; user_length < 9; ++user_length) {
        std::string user_colon = std::string(user_length, 'u') + ":";
        std::string encoded = base64::encode(user_colon + password);
        size_t first_whole = (8 * user_colon.size() + 5) / 6;
        // One past the last character made of password bits alone, rounded down. For "uu:" the
        // password's characters run from 29 / 6 = 4 up to 8 * 14 / 6 = 18, which leaves character
        // 18 and the padding in clear. For ":" the end is 16, the full length, and substr then
        // yields an empty string.
        size_t end_whole = 8 * (user_colon.size() + password.size()) / 6;
        std::string expected
            = "Basic " + encoded.substr(0, first_whole) + "***" + encoded.substr(end_whole);
        SCOPED_TRACE(user_colon);
        EXPECT_EQ(scrubber.apply("Basic " + encoded), expected);
    }
}

TEST(Scrubber, AcceptsAnySequenceOfTexts)
{
    std::vector<std::string> owned = { "alpha-secret", "beta-secret" };
    // These views point into the strings of owned, which must therefore outlive them and stay
    // unchanged.
    std::vector<std::string_view> borrowed(owned.begin(), owned.end());
    // Each step of this range makes a new temporary string, so the constructor cannot count on a
    // text staying alive after it has moved to the next one.
    auto built_on_the_fly
        = std::views::iota(0, 2) | std::views::transform([](int i) { return std::string(i == 0 ? "alpha" : "beta") + "-secret"; });
    std::string_view text = "alpha-secret beta-secret gamma-secret";
    for (const Scrubber& scrubber :
        { Scrubber(owned), Scrubber(std::span<const std::string_view>(borrowed)), Scrubber(built_on_the_fly),
            Scrubber({ "alpha-secret", "beta-secret" }) }) {
        EXPECT_EQ(scrubber.apply(text), "*** *** gamma-secret");
    }
}

TEST(ScrubberDeep, MasksSecretsWrittenWithJsonEscapes)
{
    const ScrubCase cases[] = {
        { "upper-case digits", { "z\xc3\xa9" "bra-42" }, R"({"k":"\u007A\u00E9bra-42"})", R"({"k":"***"})" },
        { "lower-case digits", { "z\xc3\xa9" "bra-42" }, R"({"k":"\u007a\u00e9bra-42"})", R"({"k":"***"})" },
        { "one escaped letter", { "supersecret" }, R"(["s\u0075persecret", 1])", R"(["***", 1])" },
        { "surrogate pair, mixed case", { "key\xf0\x9f\x98\x80value" }, R"("ke\u0079\uD83D\ude00value")", R"("***")" },
        { "mixed escaped and plain slashes", { "a/b/c/d" }, R"("a\/b/c\/d")", R"("***")" },
        { "short escapes", { "line1\nline2\ttab" }, "\"line1\\nline2\\u0009tab\"", R"("***")" },
        { "touching matches give one mask", { "secret1", "secret2" }, R"(s\u0065cret1s\u0065cret2)", "***" },
        { "plain pass and escaped pass together", { "secret1" }, R"(secret1 s\u0065cret1)", "*** ***" },
        { "escape partly in the secret", { "abcdef\xc3" }, R"(abcdef\u00e9z)", "***z" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scrubber scrubber(c.values);
        std::string deep = scrubber.apply_deep(c.text);
        EXPECT_EQ(deep, c.expected);
        // The plain pass cannot see through escapes.
        EXPECT_NE(scrubber.apply(c.text), deep);
    }
}

// A secret whose first byte comes out of the middle of an escape (possible
// only for a value that is not valid UTF-8) still masks the whole escape:
// leaving "\u00e9" would give away the byte it shares with the secret.
TEST(ScrubberDeep, MasksAnEscapeThatASecretStartsInside)
{
    Scrubber scrubber({ "\xa9" "abcdef" });
    EXPECT_EQ(scrubber.apply_deep(R"(x\u00e9abcdef)"), "x***");
}

TEST(ScrubberDeep, LeavesTextWithoutEscapedSecretsAsThePlainPassDoes)
{
    Scrubber scrubber({ "supersecret" });
    const TextCase cases[] = {
        { "backslashes but no escaped secret", R"({"p":"C:\\temp\\new", "q":"say \"hi\"", "s":"supersecret"})",
            R"({"p":"C:\\temp\\new", "q":"say \"hi\"", "s":"***"})" },
        { "lone and invalid escapes stay", R"(\uD83D|\uDE00|\q|\u12G4|\uD83D\u0041|s\u0075persecret|\)",
            R"(\uD83D|\uDE00|\q|\u12G4|\uD83D\u0041|***|\)" },
        { "escapes decode to something else", R"(\u0073uper\u0053ecret)", R"(\u0073uper\u0053ecret)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scrubber.apply_deep(c.input), c.expected);
    }
    EXPECT_EQ(scrubber.apply_deep(cases[0].input), scrubber.apply(cases[0].input));
}

// Unmasked text would hand the secrets out in clear, so a scrubber whose
// matcher cannot be built masks everything.
TEST(Scrubber, FailsClosedWhenTheValuesAreTooLargeToMatch)
{
    // The forms of a "<" come to 23 bytes (raw, \u003C and \u003c, %3C and
    // %3c, base64), so 768 KiB of them pass the matcher's limit.
    Scrubber scrubber({ std::string(768 * 1024, '<') });
    // The text contains no "<", so a working matcher would return it unchanged; the lone mask can
    // only come from the fallback.
    EXPECT_EQ(scrubber.apply("nothing secret here"), "***");
    EXPECT_EQ(scrubber.apply_deep("nothing \\\"secret\\\" here"), "***");
    EXPECT_EQ(scrubber.apply(""), "");
}

TEST(Scrubber, MasksEveryFormAcrossAMultiMegabyteBody)
{
    const std::string secret = "S3cr3t/T0k3n!";
    Scrubber scrubber({ secret });
    struct Form {
        std::string text;
        std::string masked;
    };
    // The secret is 13 bytes, or 104 bits, which fill 17 whole base64 characters; the 18th carries
    // the last two bits and shows as Q. After "me:", which takes exactly four characters, the same
    // 17 characters follow, and substr cuts out just those.
    const Form forms[] = {
        { secret, "***" },
        { "S3cr3t%2FT0k3n%21", "***" },
        { "S3cr3t%2fT0k3n%21", "***" },
        { "S3cr3t\\/T0k3n!", "***" },
        // The last character shares its bits with whatever follows; it and the padding stay.
        { base64::encode(secret), "***Q==" },
        { base64::encode("me:" + secret).substr(4, 17), "***" },
    };
    std::mt19937 random(106);
    std::string body;
    std::string expected;
    size_t inserted = 0;
    while (body.size() < (4u << 20)) {
        // The length may be 0, which puts two forms side by side; each then still needs its own
        // mask. The filler characters include no digit, so filler alone cannot spell the secret.
        std::string filler(random() % 2000, ' ');
        for (char& c : filler)
            c = "xyz{}:, \n\"[]"[random() % 12];
        body += filler;
        expected += filler;
        const Form& form = forms[inserted++ % std::size(forms)];
        body += form.text;
        expected += form.masked;
    }
    std::string scrubbed = scrubber.apply(body);
    // Compare a window around the first difference: a diff of whole
    // multi-megabyte texts would swamp the report.
    auto [differs, _] = std::mismatch(scrubbed.begin(), scrubbed.end(), expected.begin(), expected.end());
    size_t at = static_cast<size_t>(differs - scrubbed.begin());
    // Starts up to 40 characters before the difference without going below 0. When the texts are
    // equal, the position is their end and the window shows the last 40 characters.
    size_t from = at < 40 ? 0 : at - 40;
    EXPECT_EQ(scrubbed.substr(from, 80), expected.substr(from, 80)) << "first difference at " << at;
    EXPECT_EQ(scrubbed.size(), expected.size());
}

}
}
