/*
 * Pins what diff_file answers when a file's committed version is set against its working copy.
 * Each test commits first and then changes the working folder, since only what differs from that
 * commit can show up. Requests that can be read give labelled rows and an empty text; other files
 * give text and no rows. A small helper turns answers into JSON so that whole results, with the
 * order of their rows, are compared at once. The last test covers paths that lead out of the
 * repository.
 */
#include "vcs/diff_file.h"

#include "codec/codec.h"
#include "git_sandbox.h"

namespace quoll::git {
namespace {

using test::GitTest;

// Header names are matched with their case: Accept and accept are two entries, and the one with an
// empty key must yield no row. No protocol is written here, yet the expected row shows http as the
// value before.
static constexpr std::string_view COMMITTED_REQUEST = R"(id: 7d0c0d52-0000-4000-8000-000000000001
name: List items
method: GET
url: https://api.example.com/items
headers:
  - key: Accept
    value: application/json
  - key: X-Trace
    value: "1"
  - key: accept
    value: text/plain
  - key: ""
    value: ignored
query:
  - key: page
    value: "1"
body:
  kind: raw
  content: abc
  contentType: text/plain
variables:
  - key: a
    value: "1"
followRedirects: true
auth:
  type: bearer
  token: old
postScript: "check();\n"
)";

// Both bodies hold three characters and both auth types are bearer, so only comparing the values
// themselves, not their summaries, reveals those changes. The accept header moves to first place
// with its value kept, which must give no row.
static constexpr std::string_view WORKING_REQUEST = R"(id: 7d0c0d52-0000-4000-8000-000000000002
name: List all items
protocol: ws
method: POST
url: https://api.example.com/v2/items
headers:
  - key: accept
    value: text/plain
  - key: Accept
    value: application/json
    enabled: false
  - key: X-New
    value: ""
  - key: ""
    value: changed but ignored
query:
  - key: page
    value: "2"
body:
  kind: raw
  content: xyz
  contentType: text/plain
variables:
  - key: a
    value: "1"
  - key: b
    value: "2"
followRedirects: false
maxRedirects: 3
timeoutMs: 250
auth:
  type: bearer
  token: new
tls:
  insecureSkipVerify: true
preScript: "one();\ntwo();\nthree();\n"
grpc:
  target: localhost:50051
mcp:
  transport: stdio
agentOutput:
  secret: true
)";

static std::string diff_json(const std::filesystem::path& folder, std::string_view path)
{
    // A failure becomes a string too, so one comparison covers both outcomes and a mismatch prints
    // the message.
    auto diff = diff_file(folder, path);
    if (!diff)
        return "error: " + diff.error().message();
    return codec::to_json_compact(*diff);
}

TEST_F(GitTest, EveryChangedPartOfACommittedRequestGetsItsRow)
{
    auto folder = make_repository("rows", { { "api/list.request.yaml", std::string(COMMITTED_REQUEST) } });
    m_scratch.write("rows/api/list.request.yaml", WORKING_REQUEST);
    // Header rows follow the working file's order with removed ones last, hence X-Trace after
    // X-New. An empty value shows as "" while an absent one is null. A script's final newline does
    // not start another line: three calls, each ending in a newline, count as 3 lines. The
    // differences in id and agentOutput leave no row.
    EXPECT_EQ(diff_json(folder, "api/list.request.yaml"),
        R"j({"kind":"request","overall":"modified","changes":[)j"
        R"j({"label":"Name","before":"List items","after":"List all items"},)j"
        R"j({"label":"Protocol","before":"http","after":"ws"},)j"
        R"j({"label":"Method","before":"GET","after":"POST"},)j"
        R"j({"label":"URL","before":"https://api.example.com/items","after":"https://api.example.com/v2/items"},)j"
        R"j({"label":"Header: Accept","before":"application/json","after":"application/json (disabled)"},)j"
        R"j({"label":"Header: X-New","before":null,"after":""},)j"
        R"j({"label":"Header: X-Trace","before":"1","after":null},)j"
        R"j({"label":"Query: page","before":"1","after":"2"},)j"
        R"j({"label":"Body","before":"raw text/plain (3 chars)","after":"raw text/plain (3 chars)"},)j"
        R"j({"label":"Auth","before":"Bearer","after":"Bearer (updated)"},)j"
        R"j({"label":"Pre-request script","before":null,"after":"3 lines"},)j"
        R"j({"label":"Post-response script","before":"1 lines","after":null},)j"
        R"j({"label":"Timeout","before":null,"after":"250 ms"},)j"
        R"j({"label":"Follow redirects","before":"on","after":"off"},)j"
        R"j({"label":"Max redirects","before":null,"after":"3 max"},)j"
        R"j({"label":"Request variables","before":"1 set","after":"2 set"},)j"
        R"j({"label":"TLS config","before":"changed","after":null},)j"
        R"j({"label":"gRPC config","before":"changed","after":null},)j"
        R"j({"label":"MCP config","before":"changed","after":null}],"text":""})j");
}

TEST_F(GitTest, ARequestOnOneSideOnlyIsSummedUp)
{
    auto folder = make_repository("lone", { { "gone.request.yaml", std::string(COMMITTED_REQUEST) } });
    std::filesystem::remove(folder / "gone.request.yaml");
    m_scratch.write("lone/new.request.yaml", WORKING_REQUEST);

    // Only method, URL, auth and body are summed up, although this request also has headers,
    // variables and a script. Auth comes before body here, the reverse of their order in a
    // modified request.
    EXPECT_EQ(diff_json(folder, "new.request.yaml"),
        R"j({"kind":"request","overall":"added","changes":[)j"
        R"j({"label":"Method","before":null,"after":"POST"},)j"
        R"j({"label":"URL","before":null,"after":"https://api.example.com/v2/items"},)j"
        R"j({"label":"Auth","before":null,"after":"Bearer"},)j"
        R"j({"label":"Body","before":null,"after":"raw text/plain (3 chars)"}],"text":""})j");
    EXPECT_EQ(diff_json(folder, "gone.request.yaml"),
        R"j({"kind":"request","overall":"deleted","changes":[)j"
        R"j({"label":"Method","before":"GET","after":null},)j"
        R"j({"label":"URL","before":"https://api.example.com/items","after":null},)j"
        R"j({"label":"Auth","before":"Bearer","after":null},)j"
        R"j({"label":"Body","before":"raw text/plain (3 chars)","after":null}],"text":""})j");
}

TEST_F(GitTest, ASideThatIsThereButIsNoRequestGivesGitsText)
{
    // The first file is invalid YAML, since its bracket never closes; the second parses as YAML
    // but is no request. Neither may be mistaken for an absent side.
    auto folder = make_repository("unreadable", { { "broken.request.yaml", "name: [unclosed\n" }, { "fixed.request.yaml", "not: a request\n" } });
    // Field rows would show the committed side as missing; git's text shows what changed.
    m_scratch.write("unreadable/fixed.request.yaml", COMMITTED_REQUEST);
    auto fixed = diff_file(folder, "fixed.request.yaml");
    ASSERT_TRUE(fixed) << fixed.error().message();
    EXPECT_EQ(fixed->kind, "text");
    EXPECT_EQ(fixed->overall, ChangeKind::Modified);
    EXPECT_TRUE(fixed->changes.empty());
    EXPECT_NE(fixed->text.find("-not: a request\n+id: 7d0c0d52"), std::string::npos) << fixed->text;

    // Neither side reads: git's own text as well.
    m_scratch.write("unreadable/broken.request.yaml", "name: [still unclosed\n");
    auto broken = diff_file(folder, "broken.request.yaml");
    ASSERT_TRUE(broken) << broken.error().message();
    EXPECT_EQ(broken->kind, "text");
    EXPECT_TRUE(broken->changes.empty());
    EXPECT_NE(broken->text.find("-name: [unclosed\n+name: [still unclosed\n"), std::string::npos) << broken->text;
}

TEST_F(GitTest, OtherFilesGetGitsTextDiff)
{
    auto folder = make_repository("text", { { "notes.md", "old line\n" } });
    m_scratch.write("text/notes.md", "new line\n");
    auto changed = diff_file(folder, "notes.md");
    ASSERT_TRUE(changed) << changed.error().message();
    EXPECT_EQ(changed->kind, "text");
    EXPECT_EQ(changed->overall, ChangeKind::Modified);
    EXPECT_NE(changed->text.find("diff --git a/notes.md b/notes.md"), std::string::npos);
    EXPECT_NE(changed->text.find("-old line\n+new line\n"), std::string::npos) << changed->text;

    // Git has no diff for an untracked file: its lines are shown as added.
    m_scratch.write("text/untracked.txt", "first\r\nsecond\n");
    // The carriage return is dropped and no newline follows the last line.
    EXPECT_EQ(diff_json(folder, "untracked.txt"), R"j({"kind":"text","overall":"added","changes":[],"text":"+first\n+second"})j");

    // A path found on neither side is not an error: it answers modified with nothing to show.
    EXPECT_EQ(diff_json(folder, "nowhere.txt"), R"j({"kind":"text","overall":"modified","changes":[],"text":""})j");
}

TEST_F(GitTest, WorkingFilesAreReadOnlyFromInsideTheRepository)
{
    auto folder = make_repository("contained", {});
    m_scratch.write("outside.request.yaml", COMMITTED_REQUEST);
    // One link is the file itself, the other a parent folder, so looking only at the last part of
    // a path would miss the second.
    std::filesystem::create_symlink(m_scratch.path() / "outside.request.yaml", folder / "leak.request.yaml");
    std::filesystem::create_directory_symlink(m_scratch.path(), folder / "up");

    // These paths are relative and free of "..", so the call succeeds, but the linked contents
    // must stay out of the answer. The URL inside the outside request is the telltale.
    for (const char* path : { "leak.request.yaml", "up/outside.request.yaml" }) {
        SCOPED_TRACE(path);
        auto diff = diff_file(folder, path);
        ASSERT_TRUE(diff) << diff.error().message();
        EXPECT_EQ(diff->kind, "text");
        EXPECT_EQ(diff->text.find("api.example.com"), std::string::npos) << diff->text;
    }

    // The spelling alone decides: sub/../x.request.yaml would end up inside the repository, yet it
    // is refused like the paths that leave it.
    const std::string refusal = "git exited with an error: the file to compare must be a relative path inside the repository";
    for (std::string path : { (m_scratch.path() / "outside.request.yaml").string(), std::string("../outside.request.yaml"),
             std::string("sub/../../outside.request.yaml"), std::string("sub/../x.request.yaml") }) {
        SCOPED_TRACE(path);
        EXPECT_EQ(diff_json(folder, path), "error: " + refusal);
    }
}

}
}
