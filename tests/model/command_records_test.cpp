// The two command results of the request model: every key always written,
// in order, and null for a cancelled file dialog.
#include "model/command_records.h"

#include "codec/codec.h"

#include <gtest/gtest.h>

namespace codec = quoll::codec;
using namespace quoll::model;

TEST(CommandRecords, GoldenCompactJson)
{
    EXPECT_EQ(codec::to_json_compact(RenderedRequest { "GET", "https://x/?a=1", {}, "" }), R"({"method":"GET","url":"https://x/?a=1","headers":[],"body":""})");
    EXPECT_EQ(codec::to_json_compact(RenderedRequest { "POST", "u", { { "Content-Type", "application/json", true }, { "X", "", false } }, "{\"a\":1}" }),
        R"({"method":"POST","url":"u","headers":[{"key":"Content-Type","value":"application/json","enabled":true},{"key":"X","value":"","enabled":false}],"body":"{\"a\":1}"})");
    EXPECT_EQ(codec::to_json_compact(PickedFile { "/home/u/a.txt", "" }), R"({"path":"/home/u/a.txt","content":""})");
    EXPECT_EQ(codec::to_json_compact(PickedFile { "/a", "line\n\"q\"\t\x1f" }), "{\"path\":\"/a\",\"content\":\"line\\n\\\"q\\\"\\t\\u001f\"}");
    // A cancelled dialog answers null, not an object with empty fields.
    EXPECT_EQ(codec::to_json_compact(std::optional<PickedFile> {}), "null");
    EXPECT_EQ(codec::to_json_compact(std::optional<PickedFile> { PickedFile {} }), R"({"path":"","content":""})");
}
