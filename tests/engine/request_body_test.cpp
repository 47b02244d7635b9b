/*
 * Covers the path from a body model to the bytes and headers of a request. The first tests pin the
 * multipart pieces alone: part headers, file names, media types and the encoded layout. Later ones
 * run apply_body, which adds a body to a RequestBuilder, and materialize_body, which returns the
 * bytes and content type without a request. Both take an optional BodyFiles map: given one, file
 * bodies come from it alone, and with a null pointer they are read from disk. The tests that need
 * real files make a temporary folder and remove it at the end.
 */
#include "engine/request_body.h"

#include "engine/multipart_form_internal.h"
#include "peer.h"

#include <gtest/gtest.h>

namespace quoll::engine {
namespace {

using Code = EngineError::Code;

// Starts from a request with no body and BodyForm::None, so whatever a test finds there afterwards
// was set by apply_body. The fixed URL is known to parse, hence the unchecked dereference.
RequestBuilder builder_with(std::vector<HeaderLine> headers = {})
{
    return { { "POST", *url::Url::parse("http://127.0.0.1/x"), std::move(headers), std::nullopt }, BodyForm::None };
}

// Returns every match in header order, so a duplicate content type shows up as a second entry. It
// knows just the two spellings the tests use and is not a general case-insensitive search.
std::vector<std::string> content_types(const RequestBuilder& builder)
{
    std::vector<std::string> values;
    for (const auto& header : builder.request.headers)
        if (header.name == "Content-Type" || header.name == "content-type")
            values.push_back(header.value);
    return values;
}

// Gives the braced rows a definite type, so they can be written inline inside the body models of
// the case tables.
model::KeyValues fields(std::initializer_list<model::KeyValue> rows)
{
    return rows;
}

TEST(ContentDisposition, NamesAndFileNames)
{
    struct Case {
        const char* name;
        std::string part;
        std::optional<std::string> file_name;
        std::string expected;
    };
    // Part names and file names follow different rules. A name with special characters switches to
    // name*= with its UTF-8 bytes percent-encoded, so the two bytes C3 AF become %C3%AF. A file
    // name stays quoted, with a backslash before each quote or backslash and with CR and LF as
    // %0D%0A. A raw line break there would end the header line and let the rest pass for a header
    // of its own.
    const Case cases[] = {
        { "plain name is quoted", "plain", std::nullopt, "Content-Disposition: form-data; name=\"plain\"" },
        { "non-ASCII name takes the extended form", "na\xC3\xAFve", std::nullopt,
            "Content-Disposition: form-data; name*=utf-8''na%C3%AFve" },
        { "space, quote and slash are escaped", "a b\"/c", std::nullopt,
            "Content-Disposition: form-data; name*=utf-8''a%20b%22%2Fc" },
        { "a line break in a name is escaped", "a\r\nb", std::nullopt,
            "Content-Disposition: form-data; name*=utf-8''a%0D%0Ab" },
        { "file name quoted", "f", "photo.png", "Content-Disposition: form-data; name=\"f\"; filename=\"photo.png\"" },
        { "quote and backslash in a file name", "f", "a\"b\\c",
            "Content-Disposition: form-data; name=\"f\"; filename=\"a\\\"b\\\\c\"" },
        { "line breaks in a file name are percent-encoded, never raw", "f", "evil\r\nContent-Type: x",
            "Content-Disposition: form-data; name=\"f\"; filename=\"evil%0D%0AContent-Type: x\"" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The view points into the case's own string, which outlives the call.
        std::optional<std::string_view> file_name;
        if (c.file_name)
            file_name = *c.file_name;
        EXPECT_EQ(content_disposition(c.part, file_name), c.expected);
    }
}

TEST(MultipartForm, FileNamesFromPaths)
{
    struct Case {
        std::string path;
        std::string expected;
    };
    // A trailing slash or "/." still yields the last real component. Paths that have none, such as
    // "", "/" and "dir/..", fall back to "file", and so does a name whose bytes are not valid
    // UTF-8.
    const Case cases[] = {
        { "/tmp/dir/report.pdf", "report.pdf" },
        { "relative/name.txt", "name.txt" },
        { "dir/sub/", "sub" },
        { "dir/name/.", "name" },
        { "", "file" },
        { "/", "file" },
        { "dir/..", "file" },
        { "dir/\xFF\xFE.bin", "file" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(part_file_name(c.path), c.expected);
    }
}

TEST(MultipartForm, MediaTypes)
{
    for (std::string_view valid : { "text/plain", "image/png", "text/plain; charset=utf-8",
             "multipart/mixed;boundary=\"a b\"", "application/vnd.api+json" }) {
        SCOPED_TRACE(valid);
        EXPECT_TRUE(is_media_type(valid));
    }
    // Both halves of the type are required, a parameter needs a value, and a quoted value must be
    // closed. The line break case matters because the type is written into a part's header lines.
    for (std::string_view invalid : { "", "text", "text/", "/plain", "text plain", "text/plain; charset",
             "text/plain\r\nX-Injected: 1", "text/plain; a=\"unterminated" }) {
        SCOPED_TRACE(invalid);
        EXPECT_FALSE(is_media_type(invalid));
    }
}

TEST(MultipartForm, WireLayoutFollowsRfc7578)
{
    // The first part has no file name and an empty type, so it gets neither a filename parameter
    // nor a Content-Type line. The last boundary carries the closing "--".
    std::vector<FormPart> parts { { "a", std::nullopt, "", "1" }, { "f", "x.txt", "text/plain", "hi" } };
    EXPECT_EQ(encode_multipart("B", parts),
        "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x.txt\"\r\nContent-Type: text/plain\r\n\r\n"
        "hi\r\n--B--\r\n");
    EXPECT_NE(random_boundary(), random_boundary());
}

TEST(ReadBodyFile, PreReadFilesAreLookedUpExactly)
{
    auto dir = test::make_temp_dir("quoll-body");
    test::write_text(dir / "a.txt", "on disk");
    // The map's text differs from the file's on purpose, so the result tells which source was
    // used.
    BodyFiles files { { (dir / "a.txt").string(), "pre-read" } };

    EXPECT_EQ(read_body_file((dir / "a.txt").string(), nullptr).value(), "on disk");
    EXPECT_EQ(read_body_file((dir / "a.txt").string(), &files).value(), "pre-read");

    // The key differs in letter case alone. A file system that ignores case would open it, but the
    // map lookup must not match. The error equals permission_denied and still carries its own
    // message.
    auto other_case = read_body_file((dir / "A.txt").string(), &files);
    ASSERT_FALSE(other_case.has_value());
    EXPECT_EQ(other_case.error(), std::errc::permission_denied);
    EXPECT_EQ(other_case.error().message(), NOT_A_CHECKED_BODY_FILE);

    // An empty map is not the same as a null pointer: it allows no file at all, even one that
    // exists on disk.
    BodyFiles empty;
    EXPECT_FALSE(read_body_file((dir / "a.txt").string(), &empty).has_value());
    EXPECT_EQ(read_body_file((dir / "missing").string(), nullptr).error(), std::errc::no_such_file_or_directory);
    std::filesystem::remove_all(dir);
}

TEST(ApplyBody, BodiesAndContentTypes)
{
    auto dir = test::make_temp_dir("quoll-body");
    // The explicit length is needed because the data starts with a zero byte, which would
    // otherwise end the string at once.
    test::write_text(dir / "data.bin", std::string("\x00\x01\x02", 3));
    std::string file = (dir / "data.bin").string();

    struct Case {
        const char* name;
        model::RequestBody body;
        std::vector<HeaderLine> headers;
        std::optional<std::string> bytes;
        std::vector<std::string> content_types;
    };
    // A raw body's content type is added beside the user's, while a form gives way to the user's
    // header. The form encoding here writes a space as "+", escapes "~" as %7E and keeps "*".
    // Disabled rows and rows with a blank key are skipped. A form left with no rows still has a
    // body, an empty one, unlike NoBody, which has none. Blank GraphQL variables are left out of
    // the JSON.
    const Case cases[] = {
        { "none has no body at all", model::NoBody {}, {}, std::nullopt, {} },
        { "raw without content type adds none", model::RawBody { "hello", "" }, {}, "hello", {} },
        { "raw content type sits beside the user's", model::RawBody { "{}", "text/plain" },
            { { "Content-Type", "application/json" } }, "{}", { "application/json", "text/plain" } },
        { "form encodes enabled fields only", model::FormUrlencodedBody { fields({ { "a b", "c&d", true },
                { "", "x", true }, { "off", "1", false }, { "k", "\xC3\xA9~*", true } }) },
            {}, "a+b=c%26d&k=%C3%A9%7E*", { "application/x-www-form-urlencoded" } },
        { "form with every field disabled is empty", model::FormUrlencodedBody { fields({ { "a", "1", false } }) },
            {}, "", { "application/x-www-form-urlencoded" } },
        { "form yields to the user's content type", model::FormUrlencodedBody { fields({ { "a", "1", true } }) },
            { { "content-type", "application/json" } }, "a=1", { "application/json" } },
        { "file defaults to octet-stream", model::FileBody { file, "" }, {}, std::string("\x00\x01\x02", 3),
            { "application/octet-stream" } },
        { "file keeps its content type", model::FileBody { file, "image/png" }, {}, std::string("\x00\x01\x02", 3),
            { "image/png" } },
        { "graphql is JSON", model::GraphQlBody { "{ a }", " " }, {}, "{\"query\":\"{ a }\"}", { "application/json" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto built = apply_body(builder_with(c.headers), c.body, nullptr);
        ASSERT_TRUE(built.has_value()) << built.error().message();
        EXPECT_EQ(built->request.body, c.bytes);
        // The form depends on whether a body exists and not on its size, so the empty form body
        // still counts as Bytes.
        EXPECT_EQ(built->body_form, c.bytes ? BodyForm::Bytes : BodyForm::None);
        EXPECT_EQ(content_types(*built), c.content_types);
    }
    std::filesystem::remove_all(dir);
}

TEST(ApplyBody, MultipartCarriesBoundaryAndLength)
{
    auto dir = test::make_temp_dir("quoll-body");
    test::write_text(dir / "note.txt", "file text");
    model::MultipartBody body { { model::MultipartText { "a", "1" },
        model::MultipartFile { "doc", (dir / "note.txt").string(), "text/plain" } } };
    auto built = apply_body(builder_with(), body, nullptr);
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(built->body_form, BodyForm::Multipart);
    // Stops the test here if a header is missing, since the lines below index both.
    ASSERT_EQ(built->request.headers.size(), 2u);
    const std::string& type = built->request.headers[0].value;
    ASSERT_TRUE(type.starts_with("multipart/form-data; boundary="));
    // The boundary is random, so it is read back from the header and used to encode the expected
    // parts again. The prefix checked above is 30 characters long.
    std::string boundary = type.substr(30);
    EXPECT_EQ(built->request.headers[1].name, "Content-Length");
    EXPECT_EQ(built->request.headers[1].value, std::to_string(built->request.body->size()));
    std::vector<FormPart> parts { { "a", std::nullopt, "", "1" }, { "doc", "note.txt", "text/plain", "file text" } };
    EXPECT_EQ(*built->request.body, encode_multipart(boundary, parts));
    std::filesystem::remove_all(dir);
}

TEST(ApplyBody, Failures)
{
    model::MultipartBody missing_file { { model::MultipartFile { "f", "/nonexistent/quoll/x", "" } } };
    auto error = apply_body(builder_with(), missing_file, nullptr).error();
    EXPECT_EQ(error.code, Code::File);
    // Just the start is compared, because the rest is the system's own wording of the reason.
    EXPECT_TRUE(error.message().starts_with("failed to read file '/nonexistent/quoll/x': ")) << error.message();

    BodyFiles files { { "/checked/a.txt", "x" } };
    error = apply_body(builder_with(), model::FileBody { "/checked/A.txt", "" }, &files).error();
    EXPECT_EQ(error.message(), "failed to read file '/checked/A.txt': not one of the request's checked body files");

    // The path is in the map, so reading succeeds and the malformed content type is what fails.
    // That is reported as a Network error, not a File one.
    model::MultipartBody bad_type { { model::MultipartFile { "f", "/checked/a.txt", "not a type" } } };
    error = apply_body(builder_with(), bad_type, &files).error();
    EXPECT_EQ(error.code, Code::Network);
    EXPECT_TRUE(error.message().starts_with("Request failed")) << error.message();
}

TEST(MaterializeBody, BytesAndContentTypes)
{
    BodyFiles files { { "/checked/a.bin", "AB" } };
    struct Case {
        const char* name;
        model::RequestBody body;
        std::optional<MaterializedBody> expected;
    };
    // The form text differs from what apply_body sends: a space becomes %20 instead of "+", "~"
    // stays and "*" becomes %2A. NoBody gives an empty result, while a multipart body or a file
    // outside the map gives no result at all.
    const Case cases[] = {
        { "none is empty", model::NoBody {}, MaterializedBody {} },
        { "raw", model::RawBody { "x", "text/plain" }, MaterializedBody { "x", "text/plain" } },
        { "raw without type", model::RawBody { "x", "" }, MaterializedBody { "x", std::nullopt } },
        { "form spaces as %20", model::FormUrlencodedBody { fields({ { "a b", "c&d", true }, { "t", "~*", true } }) },
            MaterializedBody { "a%20b=c%26d&t=~%2A", "application/x-www-form-urlencoded" } },
        { "multipart cannot be", model::MultipartBody {}, std::nullopt },
        { "file", model::FileBody { "/checked/a.bin", "" }, MaterializedBody { "AB", "application/octet-stream" } },
        { "unreadable file cannot be", model::FileBody { "/checked/other", "" }, std::nullopt },
        { "graphql", model::GraphQlBody { "q", "" }, MaterializedBody { "{\"query\":\"q\"}", "application/json" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = materialize_body(c.body, &files);
        // Both sides must agree before either is dereferenced. When both are empty there is
        // nothing more to compare.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got)
            continue;
        EXPECT_EQ(got->bytes, c.expected->bytes);
        EXPECT_EQ(got->content_type, c.expected->content_type);
    }
}

}
}
