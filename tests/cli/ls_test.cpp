/*
 * These tests run the real executable against workspaces built on disk and compare its exit
 * status, standard output and standard error. The fixture makes a fresh data folder and a small
 * workspace for each test, which the tests then extend, rename or fill with awkward files before
 * calling run_quoll. They cover the human and JSON listings, error texts, the fall through to the
 * window, control characters and a hostile workspace. The last test calls relative_to_root
 * directly and needs no process.
 */
#include "cli/command.h"
#include "cli/usage.h"
#include "quoll_process.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace fs = std::filesystem;
using quoll::test::run_quoll;

namespace {

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_data = m_scratch.path() / "data";
        m_workspace = m_scratch.path() / "ws";
        fs::create_directories(m_data);
        fs::create_directories(m_workspace / "users");
        write("quoll.workspace.yaml", "name: Demo\n");
        // Both requests point at port 1 on loopback, so a command that did send one would not
        // reach an outside server.
        write("users/list.request.yaml", "id: 11111111-1111-4111-8111-111111111111\nname: List\nmethod: GET\nurl: http://127.0.0.1:1/users\n");
        write("stream.request.yaml", "id: 22222222-2222-4222-8222-222222222222\nname: Feed\nprotocol: sse\nmethod: OPTIONS\nurl: http://127.0.0.1:1/feed\n");
    }
    // Replaces a file that is already there. It does not create folders, so SetUp makes users/
    // first.
    void write(const std::string& name, const std::string& text) { std::ofstream(m_workspace / name) << text; }

    quoll::test::TempFolder m_scratch { "quoll-cli" };
    fs::path m_data, m_workspace;
};

}

TEST_F(CommandLine, LsPrintsTheTreeInStoreOrder)
{
    // The environment, variable and write options are accepted by ls, and the expected listing
    // shows no trace of them.
    auto result = run_quoll({ "ls", "--workspace", m_workspace.string(), "--env", "ignored", "--var", "a=b", "--allow-write" }, m_data);
    EXPECT_EQ(result.status, 0) << result.err;
    // The method fills a column seven characters wide with no gap after it: "GET" gets four
    // spaces, while "OPTIONS" is exactly seven long and runs straight into "Feed". Folders come
    // before files, and the protocol is shown only for the request that is not plain HTTP.
    EXPECT_EQ(result.out, "users/\n  GET    List  (users/list.request.yaml)\nOPTIONSFeed [sse]  (stream.request.yaml)\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(CommandLine, LsJsonIsFlatWithSortedKeysAndListIsTheSame)
{
    auto ls = run_quoll({ "ls", "--json", "-w", m_workspace.string() }, m_data);
    auto list = run_quoll({ "list", "--json", "-w", m_workspace.string() }, m_data);
    EXPECT_EQ(ls.status, 0) << ls.err;
    EXPECT_EQ(ls.out, list.out);
    // The first request's file states no protocol, so "http" here is the default being filled in.
    EXPECT_EQ(ls.out,
        "[\n  {\n    \"method\": \"GET\",\n    \"name\": \"List\",\n    \"path\": \"users/list.request.yaml\",\n    \"protocol\": \"http\"\n  },\n"
        "  {\n    \"method\": \"OPTIONS\",\n    \"name\": \"Feed\",\n    \"path\": \"stream.request.yaml\",\n    \"protocol\": \"sse\"\n  }\n]\n");
}

// Enough requests that the listing is formatted in blocks on the pool: every
// request once, in tree order, with one separator between objects.
TEST_F(CommandLine, LsJsonOfAManyRequestWorkspaceListsEveryRequestInOrder)
{
    constexpr int COUNT = 2100;
    // Builds one object without a separator, so the caller places each comma and the expected text
    // has none after the last object.
    auto object = [](const std::string& name, const std::string& path, const std::string& protocol, const std::string& method) {
        return "  {\n    \"method\": \"" + method + "\",\n    \"name\": \"" + name + "\",\n    \"path\": \"" + path
            + "\",\n    \"protocol\": \"" + protocol + "\"\n  }";
    };
    // "list" sorts before "r0000", so the fixture's own request comes first in users/.
    std::string expected = "[\n" + object("List", "users/list.request.yaml", "http", "GET");
    for (int i = 0; i < COUNT; ++i) {
        char stem[16];
        std::snprintf(stem, sizeof stem, "r%04d", i);
        // The name ends in a backslash and "t", which YAML reads as a tab in double quotes. The
        // JSON output must escape that tab again, so the expected name has the same two
        // characters. These files have no URL and must still be listed.
        write(std::string("users/") + stem + ".request.yaml", std::string("id: ") + stem + "\nname: \"" + stem + "\\t\"\nmethod: POST\n");
        expected += ",\n" + object(std::string(stem) + "\\t", std::string("users/") + stem + ".request.yaml", "http", "POST");
    }
    expected += ",\n" + object("Feed", "stream.request.yaml", "sse", "OPTIONS") + "\n]\n";
    auto ls = run_quoll({ "ls", "--json", "-w", m_workspace.string() }, m_data);
    EXPECT_EQ(ls.status, 0) << ls.err;
    EXPECT_EQ(ls.out, expected);
}

TEST_F(CommandLine, LsJsonOfAWorkspaceWithoutRequestsIsAnEmptyList)
{
    fs::path empty = m_scratch.path() / "empty";
    fs::create_directories(empty);
    std::ofstream(empty / "quoll.workspace.yaml") << "name: Empty\n";
    auto ls = run_quoll({ "ls", "--json", "-w", empty.string() }, m_data);
    EXPECT_EQ(ls.status, 0) << ls.err;
    EXPECT_EQ(ls.out, "[]\n");
}

TEST_F(CommandLine, ErrorsAndExitStatuses)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        { "version", { "-V" }, 0, "quoll 0.3.0\n", "" },
        { "help ignores the rest", { "help", "--bogus" }, 0, std::string(quoll::cli::usage_text()), "" },
        { "usage error has the hint", { "ls", "-x" }, 2, "", "error: unknown option: -x\n\nrun `quoll --help` for usage\n" },
        { "no workspace has no hint", { "ls" }, 2, "",
            "error: no workspace \xE2\x80\x94 open one in Quoll, or pass --workspace <dir>\n" },
        { "not a workspace", { "ls", "-w", "/nonexistent-quoll" }, 2, "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = run_quoll(c.arguments, m_data);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        // An empty err does not mean silence: with a failing status only the "error: " prefix is
        // checked, and with status 0 standard error is not compared. The missing workspace folder
        // uses the first of these.
        if (!c.err.empty()) {
            EXPECT_EQ(result.err, c.err);
        } else if (c.status != 0) {
            EXPECT_TRUE(result.err.starts_with("error: ")) << result.err;
        }
    }
}

TEST_F(CommandLine, NoCommandWordLeavesTheCommandLine)
{
    // Anything that is not a command word starts the window, which without a
    // display cannot open: start-up fails with 101 and says why.
    for (std::vector<std::string> arguments : { std::vector<std::string> {}, { "RUN" }, { "--workspace" }, { m_workspace.string() } }) {
        // "RUN" is among the arguments because command words are case-sensitive. Status 101 also
        // sets this failure apart from the 2 that a usage error gives.
        auto result = run_quoll(arguments, m_data);
        EXPECT_EQ(result.status, 101);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("cannot open the display"), std::string::npos) << result.err;
    }
}

TEST_F(CommandLine, LsReplacesControlCharactersInHumanOutputOnly)
{
    // An escape sequence that would turn the terminal red, a bell, and C1's CSI.
    write("users/list.request.yaml",
        "id: 11111111-1111-4111-8111-111111111111\nname: \"\\e[31mRed\\a \\u009B2J\"\nmethod: GET\nurl: http://127.0.0.1:1/\n");
    // Done after the write above, which still needs the folder under its old name.
    fs::rename(m_workspace / "users", m_workspace / "us\x1b[1mers");
    // The UTF-8 form of U+FFFD, which stands in for each control character. Only the escape
    // character itself is replaced, so "[31m" stays as harmless text, and U+009B gives one mark
    // although it is two bytes long.
    const std::string R = "\xEF\xBF\xBD";
    auto human = run_quoll({ "ls", "-w", m_workspace.string() }, m_data);
    EXPECT_EQ(human.status, 0) << human.err;
    EXPECT_EQ(human.out, "us" + R + "[1mers/\n  GET    " + R + "[31mRed" + R + " " + R + "2J  (us" + R
            + "[1mers/list.request.yaml)\nOPTIONSFeed [sse]  (stream.request.yaml)\n");
    auto json = run_quoll({ "ls", "--json", "-w", m_workspace.string() }, m_data);
    EXPECT_EQ(json.status, 0) << json.err;
    // JSON escapes the two ASCII controls, while U+009B passes through as its own bytes. The
    // literal is split because "2" is a hex digit and would otherwise be read as part of the \x9B
    // escape.
    EXPECT_NE(json.out.find("\"\\u001b[31mRed\\u0007 \xC2\x9B" "2J\""), std::string::npos) << json.out;
}

// A workspace cloned from a hostile repository: pipes and device links named
// like requests, links out of the workspace and to the whole file system,
// converging links, a tree thousands of levels deep and alias bombs. Both
// commands end with an error and neither hangs, crashes nor writes outside.
TEST_F(CommandLine, AHostileWorkspaceEndsInErrorsWithoutHangingOrWritingOutside)
{
    quoll::test::TempFolder outside { "quoll-outside" };
    std::ofstream(outside.path() / "profile") << "kept\n";
    // Anything written under the workspace's .quoll folder would land in the outside folder, where
    // the checks at the end would see it.
    fs::create_directory_symlink(outside.path(), m_workspace / ".quoll");
    fs::create_directory_symlink("/", m_workspace / "everything");
    fs::create_symlink(outside.path() / "profile", m_workspace / "stolen.request.yaml");
    fs::path level = m_workspace / "converging";
    // At each level "next", "a" and "b" all lead to the same folder. A walk that follows links
    // without remembering where it has been would meet 3 to the power of 25 paths, over 800
    // billion, from just 25 folders.
    for (int i = 0; i < 25; ++i) {
        fs::create_directories(level / "next");
        fs::create_directory_symlink(level / "next", level / "a");
        fs::create_directory_symlink(level / "next", level / "b");
        level /= "next";
    }
    // One anchored value of 1 MiB is used as key and value of 100 headers. Copying it for each of
    // the 200 aliases would take 200 MiB.
    std::string bomb = "id: b\nname: Bomb\nmethod: GET\nurl: &u " + std::string(1 << 20, 'x') + "\nheaders: [";
    for (int i = 0; i < 100; ++i)
        bomb += std::string(i ? "," : "") + "{key: *u, value: *u}";
    write("users/bomb.request.yaml", bomb + "]\n");

    struct Plant {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    // Opening a pipe that has no writer blocks, and /dev/zero has no end, so a plain read of
    // either would never finish. The third plant makes no request file, only 300 nested folders
    // beside where it would be.
    const Plant plants[] = {
        { "pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); } },
        { "device", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); } },
        { "deep", [](const fs::path& at) {
             fs::path deep = at.parent_path() / "deep";
             for (int i = 0; i < 300; ++i)
                 deep /= "d";
             fs::create_directories(deep);
         } },
    };
    std::string profile_before = quoll::test::read_file_text(outside.path() / "profile");
    for (const auto& plant : plants) {
        SCOPED_TRACE(plant.name);
        fs::path at = m_workspace / "users" / "planted.request.yaml";
        // Clears the previous plant, since mkfifo and create_symlink both fail on a name already
        // in use.
        fs::remove(at);
        plant.make(at);
        for (std::vector<std::string> arguments : { std::vector<std::string> { "ls", "-w", m_workspace.string() },
                 { "run", "List", "-w", m_workspace.string() } }) {
            SCOPED_TRACE(arguments[0]);
            auto result = run_quoll(arguments, m_data);
            // A command killed by a signal or stopped for taking too long must not pass as an
            // ordinary error, so only these two statuses count.
            EXPECT_TRUE(result.status == 1 || result.status == 2) << result.status << " " << result.err;
            EXPECT_TRUE(result.err.starts_with("error: ")) << result.err.substr(0, 300);
            // Keeps the huge value from the bomb file out of the message.
            EXPECT_LT(result.err.size(), 1000u);
        }
        std::error_code ignored;
        fs::remove_all(m_workspace / "users" / "deep", ignored);
    }
    EXPECT_EQ(quoll::test::read_file_text(outside.path() / "profile"), profile_before);
    size_t outside_entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(outside.path()))
        ++outside_entries;
    // Only the profile may be there. Comparing its text catches a changed file, and this count
    // catches a new one.
    EXPECT_EQ(outside_entries, 1u);
}

TEST(RelativePath, ComparesComponentsNotPrefixes)
{
    struct Case {
        const char* root;
        const char* path;
        const char* expected;
    };
    // "/w/wsx" begins with the same letters as "/w/ws" but is another component, so that path
    // comes back whole. Doubled slashes collapse, a "." inside the path is kept, and the root
    // itself gives an empty string. The byte 0xFF is not valid UTF-8 and becomes U+FFFD.
    const Case cases[] = {
        { "ws", "ws/users/a.request.yaml", "users/a.request.yaml" },
        { "/w/ws/", "/w/ws/a.request.yaml", "a.request.yaml" },
        { "/w/ws", "/w/wsx/a.request.yaml", "/w/wsx/a.request.yaml" },
        { "/w/ws", "/w/ws//a//b.request.yaml", "a/b.request.yaml" },
        { "/w//ws", "/w/ws/a.request.yaml", "a.request.yaml" },
        { "/w/ws", "/w/ws/./a.request.yaml", "./a.request.yaml" },
        { ".", "./a/b.request.yaml", "a/b.request.yaml" },
        { "/", "/a.request.yaml", "a.request.yaml" },
        { "/w/ws", "/w/ws", "" },
        { "/w/ws", "/w/ws/a\xFF.request.yaml", "a\xEF\xBF\xBD.request.yaml" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.root) + " " + c.path);
        EXPECT_EQ(quoll::cli::relative_to_root(c.root, c.path), c.expected);
    }
}
