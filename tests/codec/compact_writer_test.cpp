// The compact JSON writer against the JSON value it replaces: the same bytes
// for every shape a record can have, and the same bytes again when a large
// text is escaped in its own storage.
#include "codec/codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quoll::codec::test {

// The scope of these test types: the writers are compared by the bytes they produce, so the
// samples themselves are never compared with each other.
enum class Shade {
    Light,
    Dark,
};

struct Inner {
    std::string name;
    bool on = false;
    bool operator==(const Inner&) const = default;
};

struct Sample {
    std::string text;
    std::optional<std::string> note;
    std::optional<bool> flag;
    int64_t count = 0;
    double ratio = 0;
    Shade shade = Shade::Light;
    std::vector<std::string> tags;
    std::map<std::string, std::string> labels;
    std::vector<Inner> inners;
    nlohmann::json extra;
    std::string empty_left_out;
};

}

// Stands outside the test namespace because a specialization must be declared in a namespace
// enclosing its template, and ahead of the tests because it has to precede the first use that
// would instantiate it.
template <>
struct quoll::codec::Enum<quoll::codec::test::Shade> {
    using E = quoll::codec::test::Shade;
    static constexpr std::string_view name = "Shade";
    static constexpr std::array variants {
        std::pair { E::Light, std::string_view("light") },
        std::pair { E::Dark, std::string_view("dark") },
    };
};

template <>
struct quoll::codec::Record<quoll::codec::test::Inner> {
    using T = quoll::codec::test::Inner;
    static constexpr std::string_view name = "Inner";
    static constexpr auto fields = std::tuple { field("name", &T::name), field("on", &T::on) };
};

template <>
struct quoll::codec::Record<quoll::codec::test::Sample> {
    using T = quoll::codec::test::Sample;
    static constexpr std::string_view name = "Sample";
    // Both `note` and `flag` are optional, but only `note` has an omit rule, so an absent flag
    // takes the ordinary field path.
    static constexpr auto fields = std::tuple {
        field("text", &T::text),
        field("note", &T::note).omit_when(if_absent),
        field("flag", &T::flag),
        field("count", &T::count),
        field("ratio", &T::ratio),
        field("shade", &T::shade),
        field("tags", &T::tags),
        field("labels", &T::labels),
        field("inners", &T::inners),
        field("extra", &T::extra),
        field("emptyLeftOut", &T::empty_left_out).omit_when(if_empty),
    };
};

namespace quoll::codec::test {
namespace {

std::string through_json_value(const Sample& sample)
{
    return dump_compact(to_ordered_json(sample));
}

// The order matters: the last test picks the full sample by its index, 1.
std::vector<Sample> samples()
{
    Sample empty;
    Sample full {
        .text = "line\nbreak \"quoted\" caf\xC3\xA9 \x01",
        .note = "a note",
        .flag = true,
        .count = -42,
        .ratio = 0.1,
        .shade = Shade::Dark,
        .tags = { "a", "", "\t" },
        .labels = { { "z", "last" }, { "a\"b", "first" } },
        .inners = { { "one", true }, { "two", false } },
        .extra = nlohmann::json::parse(R"({"b":[1,2.5,null],"a":"x"})"),
        .empty_left_out = "kept",
    };
    // Broken UTF-8 of three kinds: a three-byte sequence cut after two bytes, a continuation byte
    // with no lead byte, and an encoded surrogate (U+D800).
    Sample invalid;
    invalid.text = "cut \xE2\x82 and lone \x80";
    invalid.note = "\xED\xA0\x80";
    Sample unknown_shade;
    // 7 matches no entry in the variants table. The cast itself is well defined, as a scoped enum
    // has int underneath.
    unknown_shade.shade = static_cast<Shade>(7);
    return { empty, full, invalid, unknown_shade };
}

TEST(CompactWriter, WritesWhatTheJsonValueDumps)
{
    for (const auto& sample : samples()) {
        SCOPED_TRACE(through_json_value(sample));
        EXPECT_EQ(to_json_compact(sample), through_json_value(sample));
        EXPECT_EQ(to_json_compact(std::vector<Sample> { sample, sample }),
            dump_compact(to_ordered_json(std::vector<Sample> { sample, sample })));
    }
}

TEST(CompactWriter, TakingALargeTextWritesTheSameBytes)
{
    // Each 29-byte chunk holds nine characters that need a backslash, so it grows to 38 bytes. The
    // loop ends after 6897 chunks: 200013 bytes of text, 262086 once escaped.
    std::string large;
    while (large.size() < 200'000)
        large += "{\"key\":\"caf\xC3\xA9\",\n\t\"n\":[1,2]}\\ ";

    struct Case {
        const char* name;
        std::string text;
        size_t room; // capacity beyond the text
        // Whether the result must live in the text's own buffer. Spare room alone is not enough:
        // the text ending in a lone \xC3 and the small one both have room and still need a new
        // buffer.
        bool in_place;
    };
    const Case cases[] = {
        { "room to spare", large, large.size(), true },
        { "no room", large, 0, false },
        { "invalid UTF-8", large + "\xC3", large.size(), false },
        { "small", "small \"text\"", 100, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& base : samples()) {
            Sample sample = base;
            sample.text = c.text;
            // Reserving comes after the assignment because copying a string need not carry its
            // spare capacity over.
            sample.text.reserve(c.text.size() + c.room);
            std::string expected = through_json_value(sample);
            // The address is read after the reserve, which may move the text, and before the take,
            // which may hand the buffer on.
            const char* storage = sample.text.data();
            std::string taken = take_json_compact(sample);
            EXPECT_EQ(taken, expected);
            EXPECT_EQ(taken.data() == storage, c.in_place);
        }
    }
    // The longest text is the one taken, wherever it stands.
    Sample sample = samples()[1];
    sample.note = large;
    // Doubling leaves at least 200013 spare bytes, well over the 62073 that escaping adds, so the
    // short fields fit as well.
    sample.note->reserve(large.size() * 2);
    std::string expected = through_json_value(sample);
    const char* storage = sample.note->data();
    std::string taken = take_json_compact(sample);
    EXPECT_EQ(taken, expected);
    EXPECT_EQ(taken.data(), storage);
}

}
}
