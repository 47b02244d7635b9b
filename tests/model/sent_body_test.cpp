// The readable summaries that stand in a sent request's body for bytes that
// are not text: golden bytes, em dashes included.
#include "model/sent_body.h"

#include <gtest/gtest.h>

using namespace quoll::model;

TEST(SentBody, SummariesAreByteExact)
{
    EXPECT_EQ(binary_body_summary(1234), "[binary body \xE2\x80\x94 1234 bytes]");
    EXPECT_EQ(binary_body_summary(0), "[binary body \xE2\x80\x94 0 bytes]");
    EXPECT_EQ(file_part_summary(7), "[file \xE2\x80\x94 7 bytes]");
    EXPECT_EQ(file_part_summary(std::nullopt), "[file]");
    EXPECT_EQ(STREAMED_BODY_SUMMARY, "[streamed body]");
}

TEST(SentBody, BytesInMemory)
{
    EXPECT_EQ(sent_body_text(""), "");
    EXPECT_EQ(sent_body_text("{\"a\":\"caf\xC3\xA9\"}"), "{\"a\":\"caf\xC3\xA9\"}");
    EXPECT_EQ(sent_body_text(std::string("a\0b", 3)), std::string("a\0b", 3)); // NUL is valid UTF-8
    EXPECT_EQ(sent_body_text("\x89PNG\r\n"), "[binary body \xE2\x80\x94 6 bytes]");
    EXPECT_EQ(sent_body_text("\xED\xA0\x80"), "[binary body \xE2\x80\x94 3 bytes]"); // a surrogate is not UTF-8
}

TEST(SentBody, MultipartGolden)
{
    const SentPart parts[] = {
        { "Content-Disposition: form-data; name=\"note\"", false, "hello\nworld", "", std::nullopt },
        { "Content-Disposition: form-data; name=\"pic\"; filename=\"a.png\"", true, "", "image/png", 2048 },
        { "Content-Disposition: form-data; name=\"gone\"; filename=\"file\"", true, "", "", std::nullopt },
    };
    EXPECT_EQ(multipart_summary("XyZ", parts),
        "--XyZ\n"
        "Content-Disposition: form-data; name=\"note\"\n"
        "\n"
        "hello\nworld\n"
        "--XyZ\n"
        "Content-Disposition: form-data; name=\"pic\"; filename=\"a.png\"\n"
        "Content-Type: image/png\n"
        "\n"
        "[file \xE2\x80\x94 2048 bytes]\n"
        "--XyZ\n"
        "Content-Disposition: form-data; name=\"gone\"; filename=\"file\"\n"
        "\n"
        "[file]\n"
        "--XyZ--");
    EXPECT_EQ(multipart_summary("", {}), "----");
}
