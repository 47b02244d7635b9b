/*
 * Checks UTF-8 validation, repair and decoding in chunks against byte sequences picked for their
 * edge cases. Repair puts U+FFFD in place of ill-formed bytes, and the stream decoder must give
 * the same text as a repair of the whole stream, wherever the input is cut. The two meet in
 * incomplete_tail, which measures the unfinished character at the end that a decoder has to hold
 * back.
 */
#include "util/utf8.h"

#include <gtest/gtest.h>

namespace utf8 = quoll::utf8;

TEST(Utf8, ValidityAtEveryOffsetOfTheAsciiFastPath)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
        std::string repaired;
    };
    // The number of U+FFFD shows how ill-formed bytes are grouped. E2 82 could still have become a
    // character, so the pair yields one; ED can never be followed by A0, so each byte of the
    // surrogate yields its own, three in all.
    const Case cases[] = {
        { "empty", "", true, "" },
        { "ascii", "plain ascii text", true, "plain ascii text" },
        { "two-byte", "caf\xC3\xA9", true, "caf\xC3\xA9" },
        { "four-byte", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80" },
        { "overlong slash", "\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "surrogate", "\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "above U+10FFFF", "\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "truncated at the end", "ab\xE2\x82", false, "ab\xEF\xBF\xBD" },
        { "lone continuation", "a\x80z", false, "a\xEF\xBF\xBDz" },
    };
    // Shift each case across an eight-byte boundary of ASCII padding, where
    // the word-at-a-time scan hands over to the byte-wise one.
    for (const auto& c : cases) {
        // Pads of 0 to 16 bytes start the case at each offset within a word and after one or two
        // full words.
        for (size_t pad = 0; pad < 17; ++pad) {
            SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(pad) + " bytes");
            std::string padding(pad, 'x');
            EXPECT_EQ(utf8::is_valid(padding + c.bytes + padding), c.valid);
            EXPECT_EQ(utf8::to_valid(padding + c.bytes + padding), padding + c.repaired + padding);
        }
    }
}

TEST(Utf8, StreamDecoderMatchesDecodingTheWholeStreamWhereverItIsCut)
{
    const std::string streams[] = {
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 end",
        "cut short at the end \xF0\x9F\x98",
        "bad lead \xC0\xAF, lone \x80, surrogate \xED\xA0\x80, too high \xF4\x90\x80\x80",
        "truncated \xE2\x82 then ascii, and \xF0\x9F then more",
        "\xF5\xFF\xFE\xC2",
    };
    for (const auto& stream : streams) {
        // What arrives before the end of the stream; a character still cut
        // short then is the reader's to drop.
        std::string whole = utf8::to_valid(stream.substr(0, stream.size() - utf8::incomplete_tail(stream)));
        // Both ends are included, so the decoder is also given an empty chunk, first or last.
        for (size_t cut = 0; cut <= stream.size(); ++cut) {
            SCOPED_TRACE(std::to_string(cut) + " bytes first");
            // A new decoder for each cut, because bytes held back from one stream would otherwise
            // run into the next.
            utf8::StreamDecoder decoder;
            std::string out;
            decoder.decode(stream.substr(0, cut), out);
            decoder.decode(stream.substr(cut), out);
            EXPECT_EQ(out, whole);
        }
        utf8::StreamDecoder decoder;
        std::string out;
        // A four-byte character now spans four calls. The view covers a loop variable that changes
        // each time, so held bytes must be the decoder's own copy.
        for (char byte : stream)
            decoder.decode(std::string_view(&byte, 1), out);
        EXPECT_EQ(out, whole);
    }
}

TEST(Utf8, IncompleteTailIsOnlyAValidPrefix)
{
    struct Case {
        const char* name;
        std::string bytes;
        size_t tail;
    };
    // A tail counts only if more bytes could complete it. F0 9F gives 2, but ED A0 gives 0, since
    // no third byte makes a surrogate valid.
    const Case cases[] = {
        { "complete", "a\xC3\xA9", 0 },
        { "two of four", "a\xF0\x9F", 2 },
        { "three of four", "\xF0\x9F\x98", 3 },
        { "lead alone", "x\xE2", 1 },
        { "invalid second byte", "\xE0\x80", 0 },
        { "surrogate start", "\xED\xA0", 0 },
        { "not a lead", "\xC0", 0 },
        { "continuation alone", "\x80", 0 },
        { "empty", "", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8::incomplete_tail(c.bytes), c.tail);
    }
}
