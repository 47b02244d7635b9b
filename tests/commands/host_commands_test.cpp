// Registering the program with outside AI hosts, in fake HOME folders: the
// texts the Connect panel shows, and the one-click edit of each host's
// configuration file with its backup, kept mode and untouched refusals.

#include "command_fixture.h"
#include "store/environment_variables.h"
#include "store/scratch_folder.h"
#include "support/file_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sys/stat.h>

namespace quoll::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The space in the path makes quoting visible: the shell command must quote it, while the JSON
// text carries it as it is.
constexpr const char* BINARY = "/opt/Quoll Apps/quoll.AppImage";

// Inheriting the command fixture lets the tests call value, error and call directly. That base is
// built before SetUp changes the environment, so the tests rely on the commands reading HOME, PATH
// and APPIMAGE when they are called.
class HostRegistration : public ::testing::Test, public test::CommandFixture {
protected:
    void SetUp() override
    {
        // Pointing HOME and PATH into the scratch folder hides the hosts installed on the machine,
        // which could otherwise be detected or have their configuration edited by a test.
        m_env.set("HOME", m_home.path().string());
        m_env.set("USERPROFILE", std::nullopt);
        m_env.set("APPIMAGE", BINARY);
        m_env.set("PATH", (m_home.path() / "bin").string());
    }
    fs::path home(const std::string& relative) const { return m_home.path() / relative; }
    // Creates missing parent folders and replaces earlier contents. Binary mode keeps the bytes as
    // given, which the later comparisons of whole files need.
    static void put(const fs::path& path, std::string_view text)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    mode_t mode_of(const fs::path& path) const
    {
        struct stat info {};
        ::stat(path.c_str(), &info);
        // The mask drops the file type and keeps the permission bits: a regular file's 0100640
        // becomes 0640. If stat fails, the zeroed struct gives 0, which matches none of the
        // expected modes.
        return info.st_mode & 07777;
    }

    test::TempFolder m_home { "quoll-home" };
    test::EnvironmentVariables m_env;
};

TEST_F(HostRegistration, ConnectInfoGivesTheCommandAndConfigurationToCopy)
{
    json unpinned = value("mcp_connect_info");
    EXPECT_EQ(unpinned["binaryPath"], BINARY);
    EXPECT_EQ(unpinned["cliCommand"], "claude mcp add quoll --scope user -- '/opt/Quoll Apps/quoll.AppImage' mcp");
    EXPECT_EQ(unpinned["jsonConfig"],
        "{\n  \"mcpServers\": {\n    \"quoll\": {\n      \"args\": [\n        \"mcp\"\n      ],\n"
        "      \"command\": \"/opt/Quoll Apps/quoll.AppImage\"\n    }\n  }\n}");
    // Without a root there is nothing to pin, so the pinned texts equal the plain ones.
    EXPECT_EQ(unpinned["pinnedJsonConfig"], unpinned["jsonConfig"]);
    EXPECT_EQ(unpinned["pinnedCliCommand"], unpinned["cliCommand"]);
    // The fake home has no host folders yet and the search path names a folder that does not
    // exist, so nothing is detected.
    EXPECT_EQ(unpinned["detectedHosts"], json::array());
    EXPECT_EQ(unpinned["clearOnExit"], true);

    json pinned = value("mcp_connect_info", { { "root", "/work/it's here" }, { "allowWrite", true } });
    // An apostrophe cannot stand inside a single-quoted shell word, so the quote is closed, an
    // escaped apostrophe added and the quote opened again: it's becomes 'it'\''s'.
    EXPECT_EQ(pinned["pinnedCliCommand"],
        "claude mcp add quoll --scope user -- '/opt/Quoll Apps/quoll.AppImage' mcp --allow-write --workspace '/work/it'\\''s here'");
    // The JSON arguments reach the program without a shell, so the same path appears here with no
    // quoting.
    EXPECT_EQ(json::parse(pinned["pinnedJsonConfig"].get<std::string>())["mcpServers"]["quoll"]["args"],
        json({ "mcp", "--allow-write", "--workspace", "/work/it's here" }));

    // A claude program on the search path is found, but offers no one-click edit.
    put(home("bin/claude"), "#!/bin/sh\n");
    fs::create_directories(home(".cursor"));
    // Cursor is detected by its folder alone, Claude Code by the program in bin, as no
    // .claude.json exists yet.
    EXPECT_EQ(value("mcp_connect_info")["detectedHosts"], json({ "Claude Code", "Cursor" }));
    EXPECT_EQ(error("mcp_add_to_host", { { "host", "Claude Code" }, { "pinned", false } }),
        "no one-click support for Claude Code \u2014 copy the config instead");
}

TEST_F(HostRegistration, EachHostsFileReceivesItsEntry)
{
    struct Case {
        const char* host;
        const char* file;
        const char* hint;
        // Tells whether the host's entry also carries "type": "stdio"; of these three, Claude
        // Code's does.
        bool typed;
    };
    const Case cases[] = {
        { "Claude Desktop", ".config/Claude/claude_desktop_config.json", "restart it to load the server", false },
        { "Claude Code", ".claude.json", "start a new session to load the server", true },
        { "Cursor", ".cursor/mcp.json", "restart it to load the server", false },
    };
    // The values are picked to show damage from a parse and rewrite: 1.50 and 2.0e-3 would lose
    // their spelling as doubles, and the 30-digit integer does not fit 64 bits. "1e400" is a
    // string and must stay one. The keys are out of order, and a stale "quoll" entry waits to be
    // replaced.
    const std::string original = R"({"zeta": 1.50, "big": 123456789012345678901234567890, "mcpServers": {
        "larkspur": {"command": "old"}, "other": {"command": "x", "args": ["1e400"], "env": {"B": "2", "A": "1"}},
        "quoll": {"command": "stale"}}, "alpha": [3, -7, 2.0e-3]})";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        fs::path config = home(c.file);
        put(config, original);
        ::chmod(config.c_str(), 0640);

        EXPECT_EQ(value("mcp_add_to_host", { { "host", c.host }, { "pinned", true }, { "root", "/w" }, { "allowWrite", true } }),
            std::string("Added to ") + c.host + " \u2014 " + c.hint + ".");
        std::string written = quoll::test::read_file_text(config);
        json entry { { "args", { "mcp", "--allow-write", "--workspace", "/w" } }, { "command", BINARY } };
        if (c.typed)
            entry["type"] = "stdio";
        // The default json type keeps object keys sorted, so "type" lands after "command" although
        // it was added last.
        std::string entry_text = entry.dump(2);
        // Indented one level deeper inside "mcpServers".
        std::string nested;
        // Four spaces follow each newline, so a key indented by 2 in the dump ends up at 6. The
        // first brace gets none because it stands on the same line as "quoll".
        for (char ch : entry_text) {
            nested += ch;
            if (ch == '\n')
                nested += "    ";
        }
        EXPECT_EQ(written,
            "{\n  \"alpha\": [\n    3,\n    -7,\n    2.0e-3\n  ],\n  \"big\": 123456789012345678901234567890,\n"
            "  \"mcpServers\": {\n    \"other\": {\n      \"args\": [\n        \"1e400\"\n      ],\n"
            "      \"command\": \"x\",\n      \"env\": {\n        \"A\": \"1\",\n        \"B\": \"2\"\n      }\n    },\n"
            "    \"quoll\": " + nested + "\n  },\n  \"zeta\": 1.50\n}")
            << "keys sorted, numbers as written, the former identity's entry gone";
        // Only the last extension is exchanged, and the missing dot is supplied: .claude.json
        // becomes .claude.json.quoll-bak.
        fs::path backup = fs::path(config).replace_extension("json.quoll-bak");
        EXPECT_EQ(quoll::test::read_file_text(backup), original);
        // 0640 is set explicitly beforehand, so finding it on both files shows that the mode was
        // carried over to the rewritten file and to the backup.
        EXPECT_EQ(mode_of(config), 0640u);
        EXPECT_EQ(mode_of(backup), 0640u);
    }
}

TEST_F(HostRegistration, OnlyAMissingOrBlankFileCountsAsEmpty)
{
    // Cursor needs only its folder; a missing file is created without a backup.
    fs::create_directories(home(".cursor"));
    EXPECT_TRUE(call("mcp_add_to_host", { { "host", "Cursor" }, { "pinned", false } }).ok);
    EXPECT_EQ(json::parse(quoll::test::read_file_text(home(".cursor/mcp.json"))),
        json({ { "mcpServers", { { "quoll", { { "args", { "mcp" } }, { "command", BINARY } } } } } }));
    EXPECT_FALSE(fs::exists(home(".cursor/mcp.json.quoll-bak")));

    struct Case {
        const char* name;
        std::string contents;
        std::string error; // empty: accepted
    };
    // The cases share this one path and run in order, each overwriting what the one before left
    // there.
    fs::path config = home(".claude.json");
    // A list under "mcpServers" cannot hold named entries, so it is replaced by an object. A list
    // as the whole document is refused.
    const Case cases[] = {
        { "blank", " \n\t", "" },
        { "servers as a list", R"({"mcpServers": [1]})", "" },
        { "not JSON", "{\"a\": ", config.string() + " isn't valid JSON: " },
        { "an array", "[1, 2]", config.string() + " isn't a JSON object" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(config, c.contents);
        auto answer = call("mcp_add_to_host", { { "host", "Claude Code" }, { "pinned", true } });
        if (c.error.empty()) {
            EXPECT_TRUE(answer.ok) << answer.json;
            EXPECT_EQ(json::parse(quoll::test::read_file_text(config))["mcpServers"],
                json({ { "quoll", { { "args", { "mcp" } }, { "command", BINARY }, { "type", "stdio" } } } }));
            // The second accepted case finds the backup of the first already there, so this also
            // shows that an older backup is overwritten.
            EXPECT_EQ(quoll::test::read_file_text(fs::path(config).replace_extension("json.quoll-bak")), c.contents);
            continue;
        }
        EXPECT_FALSE(answer.ok);
        // Only the start is compared because the JSON parser's own message may follow the colon.
        // The error answer is itself a JSON string, hence the parse.
        EXPECT_TRUE(json::parse(answer.json).get<std::string>().starts_with(c.error)) << answer.json;
        EXPECT_EQ(quoll::test::read_file_text(config), c.contents) << "left untouched";
    }

    // A configuration that cannot be read is refused, not replaced.
    fs::remove(config);
    // A folder at the file's path makes reading fail even for root, whom withdrawn read permission
    // would not stop.
    fs::create_directories(config);
    auto unreadable = call("mcp_add_to_host", { { "host", "Claude Code" }, { "pinned", false } });
    EXPECT_FALSE(unreadable.ok);
    EXPECT_TRUE(fs::is_directory(config));
}

TEST_F(HostRegistration, ALinkedConfigurationIsWrittenThrough)
{
    // The home folder holds only a link to this file. Replacing the link with a new regular file
    // would leave the linked file without the entry, so both the link and its target are checked.
    fs::path real = home("dotfiles/claude.json");
    put(real, R"({"keep": true})");
    ::chmod(real.c_str(), 0600);
    fs::create_symlink(real, home(".claude.json"));
    EXPECT_TRUE(call("mcp_add_to_host", { { "host", "Claude Code" }, { "pinned", false } }).ok);
    EXPECT_TRUE(fs::is_symlink(home(".claude.json")));
    json written = json::parse(quoll::test::read_file_text(real));
    EXPECT_EQ(written["keep"], true);
    EXPECT_TRUE(written["mcpServers"].contains("quoll"));
    // The mode that counts is that of the link's target, and it must survive the write as well.
    EXPECT_EQ(mode_of(real), 0600u);
}

}
}
