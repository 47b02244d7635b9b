// The file dialog commands with a dialog that answers as the user would:
// the native dialog needs a person at a desktop, so a stand-in records what
// was asked and chooses the path a test gives it (or cancels).
#include "command_fixture.h"
#include "commands/dialog_commands.h"
#include "support/file_text.h"

#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace quoll::test {
namespace {

// Stands in for the desktop: each request is written down as one line of text, then answered from
// what the test set beforehand. The answer is given inside the request itself, so a test must set
// its choice before it runs the command.
class ChoosingDialogs final : public commands::Dialogs {
public:
    // A path, or the URL of a place without one.
    std::optional<std::string> choice;
    // When set, the callback is destroyed without being called, which is different from
    // cancelling: a cancelled dialog still calls it, with an empty choice.
    bool drop_without_answer = false;
    std::vector<std::string> asked;

    void pick_file(std::vector<std::string> extensions, std::string title, Chosen chosen) override
    {
        // The filter is joined with commas, and an empty filter marks the first entry: "yaml" and
        // "json" become "yaml,json". An empty list leaves nothing after the colon, as in "open
        // [ignored: ]".
        std::string filter;
        for (const auto& extension : extensions)
            filter += (filter.empty() ? "" : ",") + extension;
        asked.push_back("open [" + title + ": " + filter + "]");
        answer(std::move(chosen));
    }
    void save_file(std::string default_name, Chosen chosen) override
    {
        // The name is recorded as the command handed it over, so the tests can see what cleaning
        // it had before it reached the dialog.
        asked.push_back("save " + default_name);
        answer(std::move(chosen));
    }

private:
    // Takes the callback by value, so an early return destroys it here together with what it
    // captured. That is how the "channel closed" case comes about.
    void answer(Chosen chosen)
    {
        if (drop_without_answer)
            return;
        chosen(choice);
    }
};

// GoogleTest builds a new fixture object for each test, so the choice and the list of requests
// start out empty every time.
class DialogCommands : public ::testing::Test {
protected:
    // The constructor's body runs after the members are built, so the services receive the address
    // of a finished object. They do not own it.
    DialogCommands() { m_fixture.services().dialogs = &m_dialogs; }

    std::string read(const std::filesystem::path& path)
    {
        return quoll::test::read_file_text(path);
    }

    CommandFixture m_fixture;
    ChoosingDialogs m_dialogs;
    TempFolder m_files { "quoll-dialog-files" };
};

TEST_F(DialogCommands, APickedFileComesBackWithItsContent)
{
    auto file = m_files.path() / "spec.yaml";
    // The unnamed stream is closed at the end of the statement, so the content is on disk before
    // the command reads it.
    std::ofstream(file) << "openapi: 3.0.0\n";
    m_dialogs.choice = file.string();
    EXPECT_EQ(m_fixture.value("pick_text_file", { { "extensions", { "yaml", "json" } }, { "name", "OpenAPI" } }),
        (nlohmann::json { { "path", file.string() }, { "content", "openapi: 3.0.0\n" } }));
    // The same file is still chosen, so this call succeeds as well. It is made for the record it
    // leaves: no extensions give an empty filter.
    m_fixture.value("pick_text_file", { { "extensions", nlohmann::json::array() }, { "name", "ignored" } });
    EXPECT_EQ(m_dialogs.asked, (std::vector<std::string> { "open [OpenAPI: yaml,json]", "open [ignored: ]" }));
}

TEST_F(DialogCommands, CancellingAnswersNullOrFalse)
{
    // The choice was never set, so the dialog answers as cancelled. Picking then gives null, while
    // saving gives false, the opposite of the true for a written file.
    EXPECT_EQ(m_fixture.value("pick_text_file", { { "extensions", { "json" } }, { "name", "JSON" } }), nullptr);
    EXPECT_EQ(m_fixture.value("save_response", { { "defaultName", "a.json" }, { "body", "{}" } }), false);
}

TEST_F(DialogCommands, FailuresNameWhatWentWrong)
{
    auto binary = m_files.path() / "picture.png";
    // The first byte, 0x89, can't begin a UTF-8 character, so the content is invalid from its
    // start.
    std::ofstream(binary, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\xff", 9);
    // A pipe would hold a plain read forever; a file past the cap is refused
    // unread (sparse, so it costs no disk).
    auto pipe = m_files.path() / "pipe";
    // Without the pipe, its case below would meet a missing file and fail with a misleading text,
    // so the test stops here.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto huge = m_files.path() / "huge.json";
    std::ofstream(huge).close();
    // 64u << 20 is 67108864 bytes, or 64 MiB, and the file is one byte longer.
    std::filesystem::resize_file(huge, (64u << 20) + 1);
    struct Case {
        const char* name;
        std::optional<std::string> choice;
        bool drop;
        const char* command;
        nlohmann::json arguments;
        std::string error;
    };
    const nlohmann::json pick { { "extensions", nlohmann::json::array() }, { "name", "" } };
    // A failed read puts the chosen path before the reason. A dropped dialog, a remote place and a
    // failed save give the reason alone.
    const Case cases[] = {
        { "not UTF-8", binary.string(), false, "pick_text_file", pick,
            binary.string() + ": stream did not contain valid UTF-8" },
        { "missing file", (m_files.path() / "gone.txt").string(), false, "pick_text_file", pick,
            (m_files.path() / "gone.txt").string() + ": No such file or directory" },
        { "dialog gone without an answer", std::nullopt, true, "pick_text_file", pick, "channel closed" },
        { "a pipe, not a file", pipe.string(), false, "pick_text_file", pick, pipe.string() + ": Invalid argument" },
        { "larger than any document to import", huge.string(), false, "pick_text_file", pick,
            huge.string() + ": File too large" },
        { "folder not writable", (m_files.path() / "no-such-folder" / "out.bin").string(), false, "save_response",
            { { "defaultName", "out.bin" }, { "body", "x" } }, "No such file or directory" },
        { "remote place picked", "sftp://files.example/home/a.json", false, "pick_text_file", pick,
            "URL is not a valid path" },
        { "remote place to save", "smb://share/out.bin", false, "save_response",
            { { "defaultName", "out.bin" }, { "body", "x" } }, "URL is not a valid path" },
    };
    // All rows share one dialog object, so both the choice and the drop flag are set again each
    // time. A flag left on would turn the next rows into "channel closed".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_dialogs.choice = c.choice;
        m_dialogs.drop_without_answer = c.drop;
        EXPECT_EQ(m_fixture.error(c.command, c.arguments), c.error);
    }
}

TEST_F(DialogCommands, BadBase64FailsBeforeAnyDialogIsShown)
{
    struct Case {
        const char* base64;
        const char* error;
    };
    // "!" is character 33 at offset 3. "QUI" has three symbols, not a multiple of four. In "QR=="
    // the two symbols carry one byte, so the last four bits of R must be zero, but R stands for
    // 17, binary 010001. "QUJD" decodes to "ABC".
    const Case cases[] = {
        { "QUJ!", "Invalid symbol 33, offset 3." },
        { "QUJD", nullptr },
        { "QUI", "Invalid input length: 3" },
        { "QR==", "Invalid last symbol 82, offset 1." },
    };
    // A usable path is ready, so the valid row can save and answer true.
    m_dialogs.choice = (m_files.path() / "unused.bin").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base64);
        // The valid row does open a dialog, and its record would make the later checks for an
        // empty list fail.
        m_dialogs.asked.clear();
        nlohmann::json arguments { { "defaultName", "x" }, { "body", "" }, { "bodyBase64", c.base64 } };
        if (!c.error) {
            EXPECT_EQ(m_fixture.value("save_response", arguments), true);
            continue;
        }
        EXPECT_EQ(m_fixture.error("save_response", arguments), c.error);
        EXPECT_TRUE(m_dialogs.asked.empty());
    }
}

TEST_F(DialogCommands, SavingWritesTheChosenBytesOverTheFile)
{
    auto target = m_files.path() / "saved.bin";
    // This is longer than either body saved below, so a write that did not cut the file first
    // would leave a tail and fail the comparison.
    std::ofstream(target) << "an older and longer content";
    m_dialogs.choice = target.string();
    // When both bodies are given, the Base64 one wins: "AAEC/w==" decodes to the bytes 00 01 02
    // ff. Both kinds of slash in the name become underscores.
    EXPECT_EQ(m_fixture.value("save_response",
                  { { "defaultName", "a/b\\c.bin" }, { "body", "ignored" }, { "bodyBase64", "AAEC/w==" } }),
        true);
    // The length is given because the first byte is zero; without it the expected string would be
    // empty.
    EXPECT_EQ(read(target), std::string("\x00\x01\x02\xff", 4));
    // A null Base64 body counts as absent, so the plain text is written. An empty default name is
    // passed on as it is.
    EXPECT_EQ(m_fixture.value("save_response", { { "defaultName", "" }, { "body", "héllo" }, { "bodyBase64", nullptr } }),
        true);
    EXPECT_EQ(read(target), "héllo");
    EXPECT_EQ(m_dialogs.asked, (std::vector<std::string> { "save a_b_c.bin", "save " }));
}

// The desktop answers with a URL for a place that has no local path; a
// "file:" URL of this machine is still a path, anything else is refused.
TEST(DialogLocations, AreLocalPathsOrRefused)
{
    struct Case {
        const char* location;
        const char* path; // nullptr: refused
    };
    // The scheme is matched without regard to case, escapes are decoded, and a query or fragment
    // is dropped. The host may be empty or localhost. A URL without the two slashes, an escaped
    // zero byte, a relative path and an empty text are all refused.
    const Case cases[] = {
        { "/home/me/a b.json", "/home/me/a b.json" },
        { "file:///home/me/a%20b.json", "/home/me/a b.json" },
        { "file://localhost/tmp/x", "/tmp/x" },
        { "FILE:///tmp/x?query#part", "/tmp/x" },
        { "file://server/share/x", nullptr },
        { "sftp://host/home/me/x", nullptr },
        { "file:/tmp/x", nullptr },
        { "file:///tmp/a%00b", nullptr },
        { "relative/path", nullptr },
        { "", nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        auto path = commands::local_path(c.location);
        if (!c.path) {
            // Stops the test when a path came back after all, since the next line reads the error,
            // which exists only on a refusal.
            ASSERT_FALSE(path);
            EXPECT_EQ(path.error(), "URL is not a valid path");
            continue;
        }
        ASSERT_TRUE(path) << path.error();
        EXPECT_EQ(path->string(), c.path);
    }
}

TEST_F(DialogCommands, AFileUrlAnswerIsReadFromItsPath)
{
    auto file = m_files.path() / "with space.txt";
    std::ofstream(file) << "hello";
    // Only the file name is written escaped. The answer must name the decoded local path, not the
    // URL the dialog gave.
    m_dialogs.choice = "file://" + m_files.path().string() + "/with%20space.txt";
    EXPECT_EQ(m_fixture.value("pick_text_file", { { "extensions", nlohmann::json::array() }, { "name", "" } }),
        (nlohmann::json { { "path", file.string() }, { "content", "hello" } }));
}

}
}
