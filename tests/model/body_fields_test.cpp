// Which key carries a received body, checked on real files made by real
// tools, with the base64 compared against coreutils; and how raw headers
// become the record's header list.
#include "model/body_fields.h"
#include "model/header_fields.h"
#include "model/textual.h"
#include "result_oracle.h"
#include "support/file_text.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace quoll::model;
using quoll::model::testing::run_checked;
using quoll::model::testing::TempFile;

// A 2x2 RGB PNG built by python3 from zlib and struct, signature and CRCs included.
static std::string make_png()
{
    TempFile out;
    // The script sits in shell single quotes, so its Python uses double quotes alone. `\\n`
    // reaches Python as an escape, while `\n` is a real line break between statements. The IHDR
    // values are width 2, height 2, 8 bits per channel and colour type 2 for RGB; each row is a
    // zero filter byte, then a red and a green pixel.
    run_checked("python3 -c '"
                "import struct,zlib,sys\n"
                "def chunk(t,d): return struct.pack(\">I\",len(d))+t+d+struct.pack(\">I\",zlib.crc32(t+d)&0xffffffff)\n"
                "raw=b\"\".join(b\"\\x00\"+bytes([255,0,0,0,255,0]) for _ in range(2))\n"
                "png=b\"\\x89PNG\\r\\n\\x1a\\n\"+chunk(b\"IHDR\",struct.pack(\">IIBBBBB\",2,2,8,2,0,0,0))"
                "+chunk(b\"IDAT\",zlib.compress(raw))+chunk(b\"IEND\",b\"\")\n"
                "open(sys.argv[1],\"wb\").write(png)' "
        + out.path());
    return quoll::test::read_file_text(out.path());
}

static std::string make_gzip()
{
    TempFile text("hello, compressed world\n");
    TempFile out;
    // `-n` keeps the file name and time out of the gzip header, so the bytes do not depend on the
    // temporary file.
    run_checked("gzip -n -c " + text.path() + " > " + out.path());
    return quoll::test::read_file_text(out.path());
}

static std::string coreutils_base64(const std::string& bytes)
{
    TempFile in(bytes);
    // `-w0` turns off line wrapping, which would otherwise put newlines into the expected value.
    return run_checked("base64 -w0 " + in.path());
}

TEST(BodyFields, RealSampleBodiesLandInTheRightKey)
{
    const std::string png = make_png();
    const std::string gzip = make_gzip();
    const std::string json_with_nul = std::string("{\"name\":\"caf\xC3\xA9\",\"raw\":\"a\0b\"}", 27);
    const std::string latin1 = "caf\xE9 na\xEFve \xA9 2024\n";
    const std::string utf8_text = "gr\xC3\xBC\xC3\x9F dich \xE2\x80\x94 ok\n";
    ASSERT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n"));
    ASSERT_TRUE(gzip.starts_with("\x1f\x8b"));
    ASSERT_EQ(json_with_nul[24], '\0');

    const struct {
        const char* name;
        const std::string& bytes;
        std::optional<std::string_view> content_type;
        bool as_text;
    } cases[] = {
        { "png", png, "image/png", false },
        { "png labelled as text is still not UTF-8", png, "text/plain", false },
        { "gzip file", gzip, "application/gzip", false },
        { "gzip without content type", gzip, std::nullopt, false },
        { "UTF-8 JSON with a NUL under a JSON type", json_with_nul, "application/json; charset=utf-8", true },
        { "the same bytes without content type", json_with_nul, std::nullopt, false },
        { "the same bytes as octet-stream", json_with_nul, "application/octet-stream", false },
        { "Latin-1 text", latin1, "text/plain; charset=iso-8859-1", false },
        { "UTF-8 text without NUL and without type", utf8_text, std::nullopt, true },
        { "UTF-8 text without NUL under a binary type", utf8_text, "application/octet-stream", true },
    };
    // The rows add up to one rule: bytes that are not valid UTF-8 go to base64 whatever the type
    // says, and valid UTF-8 stays text unless it holds a NUL and the type is missing or not
    // textual. So the JSON with a NUL is text only under its JSON type, while UTF-8 without one is
    // text even as octet-stream. The Latin-1 row shows that the named charset is not used to
    // convert.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fields = body_fields(c.bytes, c.content_type);
        if (c.as_text) {
            EXPECT_EQ(fields.body, c.bytes);
            EXPECT_FALSE(fields.body_base64);
            continue;
        }
        EXPECT_EQ(fields.body, "");
        ASSERT_TRUE(fields.body_base64);
        EXPECT_EQ(*fields.body_base64, coreutils_base64(c.bytes));
    }
}

TEST(BodyFields, EmptyBodyIsTheEmptyText)
{
    // Empty input leaves `body_base64` unset even under an image type, instead of giving it an
    // empty string.
    for (auto type : { std::optional<std::string_view>(), std::optional<std::string_view>("image/png") }) {
        auto fields = body_fields("", type);
        EXPECT_EQ(fields, (BodyFields { "", std::nullopt }));
    }
}

TEST(LooksTextual, ContentTypes)
{
    // Matching ignores case and allows parameters after the type, so `application/problem+json;
    // charset=utf-8` counts. The slash belongs to the `text/` prefix, so `text` alone fails, and a
    // `+xml` ending makes even an image type textual.
    const struct {
        std::optional<std::string_view> type;
        bool textual;
    } cases[] = {
        { std::nullopt, false },
        { "", false },
        { "text/plain", true },
        { "TEXT/CSV", true },
        { "application/problem+json; charset=utf-8", true },
        { "image/svg+xml", true },
        { "application/JavaScript", true },
        { "application/x-www-form-urlencoded", true },
        { "application/xhtml+xml", true },
        { "text", false },
        { " text/plain", false }, // "begins with" is literal
        { "application/octet-stream", false },
        { "image/png", false },
        { "multipart/form-data; boundary=x", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type.value_or("<none>")));
        EXPECT_EQ(looks_textual(c.type), c.textual);
    }
}

TEST(HeaderFields, NamesLoweredValuesOfOneNameGroupedAtTheirFirstPlace)
{
    const RawHeader raw[] = {
        { "Content-Type", "text/html" },
        { "Set-Cookie", "a=1" },
        { "X-Trace", "t1" },
        { "set-cookie", "b=2" },
        { "SET-COOKIE", "c=3" },
        { "X-Bin", "caf\xE9" },
        { "X-Ctl", "a\x01z" },
        { "X-Tab", "a\tb c~" },
        { "x-trace", "t2" },
    };
    // The second `x-trace` moves up beside the first, past `x-bin`, and order inside a group is
    // kept. A value with a byte that cannot be recorded, 0xE9 or 0x01 here, becomes empty but its
    // header stays; a tab is allowed.
    KeyValues expected = {
        { "content-type", "text/html", true },
        { "set-cookie", "a=1", true },
        { "set-cookie", "b=2", true },
        { "set-cookie", "c=3", true },
        { "x-trace", "t1", true },
        { "x-trace", "t2", true },
        { "x-bin", "", true },
        { "x-ctl", "", true },
        { "x-tab", "a\tb c~", true },
    };
    EXPECT_EQ(header_fields(raw), expected);
    EXPECT_TRUE(header_fields({}).empty());
}

TEST(HeaderFields, ContentTypeIsTheFirstHeaderWhenRecordable)
{
    const RawHeader usual[] = { { "X-A", "1" }, { "CONTENT-TYPE", "application/json" }, { "Content-Type", "text/plain" } };
    EXPECT_EQ(content_type_field(usual), "application/json");

    // The first match decides: its non-ASCII value gives no type at all, and the plain second
    // header is not tried.
    const RawHeader unrecordable[] = { { "Content-Type", "text/plain; name=\"caf\xC3\xA9\"" }, { "Content-Type", "text/plain" } };
    EXPECT_EQ(content_type_field(unrecordable), std::nullopt);

    const RawHeader none[] = { { "X-Content-Type", "text/plain" } };
    EXPECT_EQ(content_type_field(none), std::nullopt);

    // Tab, space and `~` (0x7E), the last printable ASCII character, are accepted; 0x7F is just
    // past the range.
    EXPECT_TRUE(is_recordable_header_value("\t !~"));
    EXPECT_FALSE(is_recordable_header_value("\x7f"));
    EXPECT_FALSE(is_recordable_header_value(std::string("a\0b", 3)));
}
