#include "util/aho_corasick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace quoll::aho_corasick {

static bool operator==(const Match& a, const Match& b)
{
    return std::tie(a.pattern, a.start, a.end) == std::tie(b.pattern, b.start, b.end);
}

static void PrintTo(const Match& match, std::ostream* out)
{
    *out << "{pattern " << match.pattern << ", " << match.start << ".." << match.end << "}";
}

namespace {

using namespace std::string_view_literals;

Automaton build(const std::vector<std::string_view>& patterns, MatchKind kind)
{
    auto automaton = Automaton::create(patterns, kind);
    EXPECT_TRUE(automaton.has_value());
    return std::move(*automaton);
}

struct MatchCase {
    const char* name;
    std::vector<std::string_view> patterns;
    std::string_view text;
    std::vector<Match> expected;
};

TEST(AhoCorasick, LeftmostLongestPicksEarliestStartThenLongest)
{
    const MatchCase cases[] = {
        { "no patterns", {}, "anything", {} },
        { "no occurrence", { "abc" }, "ababab", {} },
        { "empty text", { "a" }, "", {} },
        { "whole text", { "abc" }, "abc", { { 0, 0, 3 } } },
        { "longer wins over its prefix", { "ab", "abcd" }, "xabcdx", { { 1, 1, 5 } } },
        { "prefix wins when the longer one fails", { "ab", "abcd" }, "abcx", { { 0, 0, 2 } } },
        { "earlier start beats longer later match", { "abc", "bcdefg" }, "abcdefg", { { 0, 0, 3 } } },
        { "suffix found after a failed longer pattern", { "abcd", "bc" }, "abcx", { { 1, 1, 3 } } },
        { "longest suffix after a failed pattern", { "abcde", "cd", "c" }, "abcdX", { { 1, 2, 4 } } },
        { "single-byte pattern inside a failed one", { "abcd", "b" }, "abcx", { { 1, 1, 2 } } },
        { "non-overlapping resumes after the match", { "aa" }, "aaaaa", { { 0, 0, 2 }, { 0, 2, 4 } } },
        { "touching matches", { "ab", "cd" }, "abcd", { { 0, 0, 2 }, { 1, 2, 4 } } },
        { "overlap is skipped", { "abc", "cde" }, "abcde", { { 0, 0, 3 } } },
        { "equal patterns report the lowest index", { "xy", "ab", "ab" }, "ab", { { 1, 0, 2 } } },
        { "case-sensitive", { "Secret" }, "secret SECRET Secret", { { 0, 14, 20 } } },
        { "match at the very end", { "end" }, "the end", { { 0, 4, 7 } } },
        { "nul and high bytes", { "\0\xff"sv, "\xff\xfe"sv }, "a\0\xff\xfe"sv, { { 0, 1, 3 } } },
        { "pattern order does not matter", { "bcd", "abcdef", "a" }, "abcdeabcdef",
            { { 2, 0, 1 }, { 0, 1, 4 }, { 1, 5, 11 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(build(c.patterns, MatchKind::LeftmostLongest).find_all(c.text), c.expected);
    }
}

TEST(AhoCorasick, OverlappingReportsEveryOccurrence)
{
    const MatchCase cases[] = {
        { "nested patterns", { "he", "she", "his", "hers" }, "ushers",
            { { 1, 1, 4 }, { 0, 2, 4 }, { 3, 2, 6 } } },
        { "self-overlapping pattern", { "aa" }, "aaaa", { { 0, 0, 2 }, { 0, 1, 3 }, { 0, 2, 4 } } },
        { "equal patterns all reported in index order", { "ab", "x", "ab" }, "ab", { { 0, 0, 2 }, { 2, 0, 2 } } },
        { "longer first at one end", { "c", "abc", "bc" }, "abc", { { 1, 0, 3 }, { 2, 1, 3 }, { 0, 2, 3 } } },
        { "a variable reference and its name", { "{{token}}", "token" }, "a {{token}} b",
            { { 1, 4, 9 }, { 0, 2, 11 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(build(c.patterns, MatchKind::Overlapping).find_all(c.text), c.expected);
    }
}

TEST(AhoCorasick, RefusesEmptyAndOversizedPatternSets)
{
    std::vector<std::string_view> with_empty = { "a", "b", "" };
    auto empty = Automaton::create(with_empty, MatchKind::Overlapping);
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().code, BuildError::Code::EmptyPattern);
    EXPECT_EQ(empty.error().pattern, 2u);

    std::string big(MAX_TOTAL_PATTERN_BYTES / 2 + 1, 'x');
    std::vector<std::string_view> too_large = { big, big };
    auto large = Automaton::create(too_large, MatchKind::LeftmostLongest);
    ASSERT_FALSE(large.has_value());
    EXPECT_EQ(large.error().code, BuildError::Code::TooLarge);
    EXPECT_EQ(large.error().total_bytes, big.size() * 2);
    EXPECT_NE(large.error().message().find(std::to_string(big.size() * 2)), std::string::npos);
}

// The definition, position by position: the first start with any match, the
// longest pattern there (lowest index among equals), then on from its end.
std::vector<Match> naive_leftmost_longest(const std::vector<std::string>& patterns, std::string_view text)
{
    std::vector<Match> matches;
    size_t from = 0;
    while (from < text.size()) {
        bool found = false;
        for (size_t start = from; start < text.size() && !found; ++start) {
            size_t best = patterns.size();
            for (size_t p = 0; p < patterns.size(); ++p) {
                if (!text.substr(start).starts_with(patterns[p]))
                    continue;
                if (best == patterns.size() || patterns[p].size() > patterns[best].size())
                    best = p;
            }
            if (best == patterns.size())
                continue;
            matches.push_back({ best, start, start + patterns[best].size() });
            from = start + patterns[best].size();
            found = true;
        }
        if (!found)
            break;
    }
    return matches;
}

// Every occurrence, by end offset, longer first, equal patterns by index.
std::vector<Match> naive_overlapping(const std::vector<std::string>& patterns, std::string_view text)
{
    std::vector<Match> matches;
    for (size_t end = 1; end <= text.size(); ++end) {
        for (size_t p = 0; p < patterns.size(); ++p) {
            if (patterns[p].size() <= end && text.substr(0, end).ends_with(patterns[p]))
                matches.push_back({ p, end - patterns[p].size(), end });
        }
    }
    std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
        return std::tuple(a.end, b.end - b.start) < std::tuple(b.end, a.end - a.start);
    });
    return matches;
}

TEST(AhoCorasick, AgreesWithNaiveSearchOnRandomInputs)
{
    std::mt19937 random(20240611);
    auto below = [&](size_t bound) { return static_cast<size_t>(random() % bound); };
    for (int round = 0; round < 3000; ++round) {
        // Small alphabets force shared prefixes, suffix overlaps and repeats;
        // the letters include NUL and bytes above 0x7F.
        std::string alphabet;
        for (size_t letters = 1 + below(4); alphabet.size() < letters;) {
            char letter = static_cast<char>(below(4) == 0 ? 0xF0 + below(16) : below(4) == 0 ? 0 : 'a' + below(26));
            if (alphabet.find(letter) == std::string::npos)
                alphabet += letter;
        }
        auto random_text = [&](size_t length) {
            std::string text;
            for (size_t i = 0; i < length; ++i)
                text += alphabet[below(alphabet.size())];
            return text;
        };
        std::vector<std::string> patterns;
        for (size_t count = below(8); patterns.size() < count;)
            patterns.push_back(random_text(1 + below(6)));
        std::vector<std::string_view> views(patterns.begin(), patterns.end());
        std::string text = random_text(below(64));

        SCOPED_TRACE(testing::Message() << "round " << round);
        auto leftmost = Automaton::create(views, MatchKind::LeftmostLongest);
        auto overlapping = Automaton::create(views, MatchKind::Overlapping);
        ASSERT_TRUE(leftmost.has_value());
        ASSERT_TRUE(overlapping.has_value());
        ASSERT_EQ(leftmost->find_all(text), naive_leftmost_longest(patterns, text));
        ASSERT_EQ(overlapping->find_all(text), naive_overlapping(patterns, text));
    }
}

TEST(AhoCorasick, OneAutomatonServesManySearches)
{
    Automaton automaton = build({ "needle", "pin" }, MatchKind::LeftmostLongest);
    std::string haystack(1 << 20, 'h');
    haystack.replace(5, 6, "needle");
    haystack.replace(haystack.size() - 3, 3, "pin");
    for (int search = 0; search < 2; ++search) {
        SCOPED_TRACE(search);
        EXPECT_EQ(automaton.find_all(haystack),
            (std::vector<Match> { { 0, 5, 11 }, { 1, haystack.size() - 3, haystack.size() } }));
    }
}

}
}
