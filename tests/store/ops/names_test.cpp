#include "store/ops/names.h"

#include "store/scratch_folder.h"
#include "support/process.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/uversion.h>

namespace fs = std::filesystem;
using quoll::store::sanitize_name;
using quoll::store::slug;
using quoll::store::unique_path;
using quoll::store::unique_request_path;
using quoll::test::run_command;
using quoll::test::TempFolder;

namespace {

// The slug rule written independently in JavaScript: Node's \p{Alphabetic}
// and \p{N} classes and String.prototype.toLowerCase on each character.
constexpr const char* NODE_SLUG = R"JS(
const input = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
const keep = /^[\p{Alphabetic}\p{N}]$/u;
const slug = (name) => {
  let out = '';
  let pending = false;
  for (const c of name) {
    const counts = c.codePointAt(0) < 0x80 ? /^[A-Za-z0-9]$/.test(c) : keep.test(c);
    if (!counts) { pending = true; continue; }
    if (pending && out !== '') out += '-';
    out += c.toLowerCase();
    pending = false;
  }
  return out === '' ? 'untitled' : out;
};
process.stdout.write(JSON.stringify(input.map(slug)));
)JS";

std::vector<std::string> node_slugs(const std::vector<std::string>& names)
{
    TempFolder scratch;
    fs::path script = scratch.write("slug.js", NODE_SLUG);
    fs::path input = scratch.write("input.json", nlohmann::json(names).dump());
    std::string output = run_command("node " + script.string() + " " + input.string()).output;
    return nlohmann::json::parse(output).get<std::vector<std::string>>();
}

std::string as_utf8(char32_t c)
{
    std::string out;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
    return out;
}

// Characters that Unicode had assigned by the version of the ICU we link: the
// oracle's Node may know a newer Unicode, whose additions we cannot agree on.
bool assigned_in_linked_unicode(char32_t c)
{
    if (u_charType(static_cast<UChar32>(c)) == U_UNASSIGNED)
        return false;
    UVersionInfo age {};
    u_charAge(static_cast<UChar32>(c), age);
    UVersionInfo linked {};
    u_getUnicodeVersion(linked);
    return std::lexicographical_compare(age, age + U_MAX_VERSION_LENGTH, linked, linked + U_MAX_VERSION_LENGTH)
        || std::equal(age, age + U_MAX_VERSION_LENGTH, linked);
}

// "0363-036F 1DD3-1DF4 ..." for reading a disagreement at a glance.
std::string as_ranges(const std::vector<uint32_t>& code_points)
{
    std::string out;
    char buffer[32];
    for (size_t i = 0; i < code_points.size();) {
        size_t j = i;
        while (j + 1 < code_points.size() && code_points[j + 1] == code_points[j] + 1)
            ++j;
        if (i == j)
            std::snprintf(buffer, sizeof buffer, "%s%04X", out.empty() ? "" : " ", code_points[i]);
        else
            std::snprintf(buffer, sizeof buffer, "%s%04X-%04X", out.empty() ? "" : " ", code_points[i], code_points[j]);
        out += buffer;
        i = j + 1;
    }
    return out;
}

// Unicode 16.0 gave the combining Latin small letters above (U+0363-U+036F,
// U+1DD3-U+1DE6) the Other_Alphabetic property. An ICU older than that, such
// as Debian 12's, still treats them as marks, and a newer Node disagrees on
// exactly these; every other character must agree.
std::string alphabetic_since_linked_unicode()
{
    UVersionInfo linked {};
    u_getUnicodeVersion(linked);
    int node_major = std::atoi(run_command("node -p 'process.versions.unicode'").output.c_str());
    return linked[0] < 16 && node_major >= 16 ? "0363-036F 1DD3-1DE6" : "";
}

struct NameCase {
    const char* name;
    std::string input;
    std::string expected;
};

}

TEST(Slug, FollowsTheNameRuleOnPublishedExamples)
{
    const NameCase cases[] = {
        { "punctuation at the end goes", "Get Users!", "get-users" },
        { "only separators", "  - -  ", "untitled" },
        { "empty", "", "untitled" },
        { "runs of separators are one hyphen", "a__b  c", "a-b-c" },
        { "letters beyond ASCII stay, lowered", "\xc3\x9cn\xc3\xaf" "code N\xc3\xa4me", "\xc3\xbcn\xc3\xaf" "code-n\xc3\xa4me" },
        { "symbols are separators", "C++ API 2", "c-api-2" },
        { "hyphens and underscores are separators", "-a-_b_", "a-b" },
        { "capital dotted I maps to two characters", "\xc4\xb0stanbul", "i\xcc\x87stanbul" },
        { "CJK letters are kept", "\xe6\x97\xa5\xe6\x9c\xac \xe8\xaa\x9e", "\xe6\x97\xa5\xe6\x9c\xac-\xe8\xaa\x9e" },
        { "other numbers count (superscript two, Roman numeral)", "x\xc2\xb2 \xe2\x85\xa0", "x\xc2\xb2-\xe2\x85\xb0" },
        { "invalid bytes separate", "a\xff" "b", "a-b" },
        { "path separators can never remain", "../../etc/passwd", "etc-passwd" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(slug(c.input), c.expected);
    }
}

TEST(Slug, AgreesWithNodeOnACorpusOfNames)
{
    std::vector<std::string> corpus = {
        "\xc3\x9c" "ber",                              // Über
        "\xc4\xb0",                                     // İ alone
        "\xc4\xb0zmir Caf\xc3\xa9",                     // İzmir Café
        "\xe4\xb8\xad\xe6\x96\x87\xe5\x90\x8d\xe7\xa7\xb0 API",   // 中文名称 API
        "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88\xe3\x83\xbb\xe3\x83\xaa\xe3\x82\xaf\xe3\x82\xa8\xe3\x82\xb9\xe3\x83\x88", // katakana with a middle dot
        "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4 \xec\x9a\x94\xec\xb2\xad", // Hangul
        "\xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91\xce\xa3",             // ΣΟΦΙΑΣ: no final-sigma context per character
        "Stra\xc3\x9f" "e \xe1\xba\x9e",                // Straße ẞ
        "\xef\xac\x80 ligature",                        // ﬀ
        "\xd9\xa1\xd9\xa2\xd9\xa3 Arabic digits",       // ١٢٣
        "emoji \xf0\x9f\x9a\x80 rocket",
        "tab\there\nnewline",
        "\xe2\x85\xab o'clock",                         // Ⅻ
        "\xe0\xa4\xb9\xe0\xa4\xbf\xe0\xa4\x82\xe0\xa4\xa6\xe0\xa5\x80", // हिंदी: combining marks
        "Get Users!",
        "C++ API 2",
    };
    std::vector<std::string> ours;
    for (const auto& name : corpus)
        ours.push_back(slug(name));
    auto theirs = node_slugs(corpus);
    ASSERT_EQ(theirs.size(), corpus.size());
    for (size_t i = 0; i < corpus.size(); ++i) {
        SCOPED_TRACE(corpus[i]);
        EXPECT_EQ(ours[i], theirs[i]);
    }
}

TEST(Slug, AgreesWithNodeOnEveryAssignedCharacter)
{
    std::vector<std::string> corpus;
    std::vector<uint32_t> code_points;
    for (char32_t c = 0; c <= 0x10ffff; ++c) {
        bool surrogate = c >= 0xd800 && c <= 0xdfff;
        if (surrogate || !assigned_in_linked_unicode(c))
            continue;
        corpus.push_back(as_utf8(c));
        code_points.push_back(static_cast<uint32_t>(c));
    }
    std::vector<std::string> ours;
    for (const auto& name : corpus)
        ours.push_back(slug(name));
    auto theirs = node_slugs(corpus);
    ASSERT_EQ(theirs.size(), corpus.size());
    std::vector<uint32_t> disagreements;
    for (size_t i = 0; i < corpus.size(); ++i) {
        if (ours[i] != theirs[i])
            disagreements.push_back(code_points[i]);
    }
    EXPECT_EQ(as_ranges(disagreements), alphabetic_since_linked_unicode());
}

TEST(SanitizeName, CleansNamesForFoldersAndEnvironmentFiles)
{
    const NameCase cases[] = {
        { "reserved characters", "a/b:c", "a_b_c" },
        { "all nine reserved characters", "/\\:*?\"<>|", "_________" },
        { "white space trimmed", "  My Folder  ", "My Folder" },
        { "dots trimmed", "..hidden..", "hidden" },
        { "only dots", "...", "untitled" },
        { "empty", "", "untitled" },
        { "a trailing tab is a control character, kept as _", "Tab\t", "Tab_" },
        { "space between a dot and the text stays", ". a .", " a " },
        { "C1 controls too", "x\xc2\x85y", "x_y" },
        { "no-break space is white space", "\xc2\xa0name\xe3\x80\x80", "name" },
        { "parent reference cannot survive", "..", "untitled" },
        { "case and Unicode kept", "EU West \xc3\x9c", "EU West \xc3\x9c" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitize_name(c.input), c.expected);
    }
}

TEST(UniqueRequestPath, NumbersFromTwoAndKeepsTheRequestsOwnFile)
{
    TempFolder folder;
    EXPECT_EQ(unique_request_path(folder.path(), "List items", std::nullopt), folder.path() / "list-items.request.yaml");
    folder.write("list-items.request.yaml", "x");
    EXPECT_EQ(unique_request_path(folder.path(), "List items", std::nullopt), folder.path() / "list-items-2.request.yaml");
    folder.write("list-items-2.request.yaml", "x");
    EXPECT_EQ(unique_request_path(folder.path(), "List items", std::nullopt), folder.path() / "list-items-3.request.yaml");
    // Its own file, spelled with a doubled separator, is still its own.
    EXPECT_EQ(unique_request_path(folder.path(), "List Items!", fs::path(folder.path().string() + "//list-items-2.request.yaml")),
        folder.path() / "list-items-2.request.yaml");
    // A dangling symbolic link has no status: free.
    fs::create_symlink(folder.path() / "nowhere", folder.path() / "ghost.request.yaml");
    EXPECT_EQ(unique_request_path(folder.path(), "Ghost", std::nullopt), folder.path() / "ghost.request.yaml");
}

TEST(UniquePath, NumbersTheUncleanedNameThenCleansIt)
{
    TempFolder folder;
    folder.folder("Users");
    folder.folder("Users (2)");
    EXPECT_EQ(unique_path(folder.path(), "Users", "", std::nullopt), folder.path() / "Users (3)");
    folder.folder("untitled");
    // The numbered form is built from the unchanged (empty) name.
    EXPECT_EQ(unique_path(folder.path(), "", "", std::nullopt), folder.path() / "(2)");
    folder.write("EU_West.env.yaml", "x");
    EXPECT_EQ(unique_path(folder.path(), "EU/West", ".env.yaml", std::nullopt), folder.path() / "EU_West (2).env.yaml");
    EXPECT_EQ(unique_path(folder.path(), "EU/West", ".env.yaml", folder.path() / "EU_West.env.yaml"),
        folder.path() / "EU_West.env.yaml");
}

namespace {

std::string repeated(std::string_view piece, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

}

TEST(Slug, ALongNameIsCutToFitAFileNameWithItsNumberAndSuffix)
{
    using quoll::store::MAX_SLUG_BYTES;
    const NameCase cases[] = {
        { "ASCII is cut at the limit", repeated("a", 600), repeated("a", MAX_SLUG_BYTES) },
        // Two-byte letters: the limit falls inside the last one, which goes.
        { "a character is never split", repeated("\xc3\xa9", 300), repeated("\xc3\xa9", MAX_SLUG_BYTES / 2) },
        { "no hyphen is left at the cut", repeated("a", MAX_SLUG_BYTES - 1) + " bcd", repeated("a", MAX_SLUG_BYTES - 1) },
        { "a numbered form keeps its number", repeated("a", 600) + " (2)", repeated("a", MAX_SLUG_BYTES) + "-2" },
        { "so does a trailing number of five digits", repeated("a", 600) + " 12345", repeated("a", MAX_SLUG_BYTES) + "-12345" },
        { "a number after a part that fits stays", repeated("a", MAX_SLUG_BYTES) + " 12345", repeated("a", MAX_SLUG_BYTES) + "-12345" },
        { "a longer number is cut like any text", repeated("a", 600) + " 123456", repeated("a", MAX_SLUG_BYTES) },
        { "a name that fits is left alone", repeated("b", MAX_SLUG_BYTES), repeated("b", MAX_SLUG_BYTES) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(slug(c.input), c.expected);
    }
}

TEST(SanitizeName, ALongNameIsCutToFitAFileNameWithItsNumberAndSuffix)
{
    using quoll::store::MAX_CLEAN_NAME_BYTES;
    const NameCase cases[] = {
        { "ASCII is cut at the limit", repeated("A", 300), repeated("A", MAX_CLEAN_NAME_BYTES) },
        { "a character is never split", repeated("\xe6\x97\xa5", 100), repeated("\xe6\x97\xa5", MAX_CLEAN_NAME_BYTES / 3) },
        { "white space and dots at the cut are trimmed", repeated("A", MAX_CLEAN_NAME_BYTES - 3) + ". . tail", repeated("A", MAX_CLEAN_NAME_BYTES - 3) },
        { "a numbered form keeps its number", repeated("A", 300) + " (12)", repeated("A", MAX_CLEAN_NAME_BYTES) + " (12)" },
        { "reserved characters are mapped before the cut", repeated("/", 300), repeated("_", MAX_CLEAN_NAME_BYTES) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitize_name(c.input), c.expected);
    }
}

TEST(UniquePaths, LongNamesGetNumberedFormsThatCanBeCreated)
{
    TempFolder folder;
    std::string name = repeated("Long name ", 60);
    for (int i = 0; i < 3; ++i) {
        auto request = unique_request_path(folder.path(), name, std::nullopt);
        ASSERT_TRUE(request) << request.error().message();
        std::ofstream(*request) << "x";
        ASSERT_TRUE(fs::exists(*request)) << request->filename();
        auto environment = unique_path(folder.path(), name, ".env.yaml", std::nullopt);
        ASSERT_TRUE(environment) << environment.error().message();
        std::ofstream(*environment) << "x";
        ASSERT_TRUE(fs::exists(*environment)) << environment->filename();
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path()))
        names.push_back(entry.path().filename().string());
    ASSERT_EQ(names.size(), 6u);
    for (const auto& file : names)
        EXPECT_TRUE(file.starts_with("long-name-long-name") || file.starts_with("Long name Long name")) << file;
}

TEST(UniquePaths, GiveUpWithAnErrorWhenEveryNumberedFormIsTaken)
{
    TempFolder folder;
    folder.write("x.request.yaml", "");
    folder.write("x", "");
    for (uint32_t n = 2; n <= quoll::store::MAX_NAME_TRIES; ++n) {
        std::ofstream(folder.path() / ("x-" + std::to_string(n) + ".request.yaml"));
        std::ofstream(folder.path() / ("x (" + std::to_string(n) + ")"));
    }
    auto request = unique_request_path(folder.path(), "X", std::nullopt);
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error().message(), "no free name for 'x.request.yaml' in '" + folder.path().string()
            + "': it and its numbered forms up to 10000 are all taken; rename or remove some of them");
    auto plain = unique_path(folder.path(), "x", "", std::nullopt);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().message(), "no free name for 'x' in '" + folder.path().string()
            + "': it and its numbered forms up to 10000 are all taken; rename or remove some of them");
    // The request's own file still counts as free for it.
    auto own = unique_request_path(folder.path(), "X", folder.path() / "x-10000.request.yaml");
    ASSERT_TRUE(own) << own.error().message();
}
