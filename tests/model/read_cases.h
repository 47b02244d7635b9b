#pragma once

// Tables of reading cases for the request-model records: each case names a
// source (YAML, JSON text, JSON value), an input, and either the compact
// JSON the read record writes back or the reader's exact message (without
// the position the text readers append).

#include "codec/codec.h"

#include <gtest/gtest.h>
#include <span>
#include <string>

namespace quoll::model::testing {

enum class Source { Yaml, JsonText, JsonValue };

struct ReadCase {
    const char* name;
    Source source;
    const char* input;
    const char* written = nullptr; // the compact JSON of the record read; null when the read must fail
    const char* error = nullptr;   // the reader's message when it must fail
};

template <class T>
std::expected<T, codec::ReadError> read_from(Source source, const std::string& input)
{
    switch (source) {
    case Source::Yaml:
        return codec::from_yaml<T>(input);
    case Source::JsonText:
        return codec::from_json_text<T>(input);
    case Source::JsonValue:
        return codec::from_json_value<T>(nlohmann::json::parse(input));
    }
    std::unreachable();
}

template <class T>
void expect_reads(std::span<const ReadCase> cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_from<T>(c.source, c.input);
        if (c.written) {
            ASSERT_TRUE(read) << read.error().message();
            EXPECT_EQ(codec::to_json_compact(*read), c.written);
            continue;
        }
        ASSERT_FALSE(read) << codec::to_json_compact(*read);
        EXPECT_EQ(read.error().text(), c.error);
    }
}

// The same reading through each of the three readers (JSON cases only).
template <class T>
void expect_reads_in_every_json_reader(std::span<const ReadCase> cases)
{
    for (const auto& c : cases) {
        for (auto source : { Source::JsonText, Source::JsonValue }) {
            ReadCase copy = c;
            copy.source = source;
            expect_reads<T>(std::span(&copy, 1));
        }
    }
}

}
