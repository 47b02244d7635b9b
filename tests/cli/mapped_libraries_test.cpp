// What the command line maps is a property of the build, not a timing: the
// desktop's libraries stay out of every command, and a command loads the
// keyring client, the HTTP and TLS libraries and ICU only when it uses them.
// The dynamic loader's own log lists every object, dlopen'ed ones included.
#include "quoll_process.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The file names of every object the loader mapped while `arguments` ran.
std::set<std::string> mapped_objects(const std::vector<std::string>& arguments, const fs::path& data_home)
{
    std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY LD_DEBUG=files XDG_DATA_HOME="
        + quoll::test::shell_quote(data_home.string()) + " HOME=" + quoll::test::shell_quote(data_home.string()) + " "
        + quoll::test::shell_quote(std::string(QUOLL_BINARY_DIR) + "/src/quoll");
    for (const auto& argument : arguments)
        command += " " + quoll::test::shell_quote(argument);
    command += " 2>&1 >/dev/null </dev/null";
    auto result = quoll::test::run_command(command);
    std::set<std::string> objects;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find("file=");
        if (at == std::string::npos)
            continue;
        std::string path = line.substr(at + 5, line.find(' ', at) - at - 5);
        objects.insert(fs::path(path).filename().string());
    }
    return objects;
}

std::vector<std::string> matching(const std::set<std::string>& objects, const std::vector<std::string>& prefixes)
{
    std::vector<std::string> found;
    for (const auto& object : objects)
        for (const auto& prefix : prefixes)
            if (object.starts_with(prefix))
                found.push_back(object);
    return found;
}

}

TEST(MappedLibraries, CommandsMapOnlyWhatTheirWorkNeeds)
{
    quoll::test::TempFolder scratch("quoll-maps");
    fs::path data = scratch.path() / "data";
    fs::create_directories(data);
    scratch.write("ws/quoll.workspace.yaml", "name: Maps\n");
    // Nothing listens on port 1: the send fails, after everything it needs is loaded.
    scratch.write("ws/get.request.yaml", "id: 1\nname: Get\nmethod: GET\nurl: http://127.0.0.1:1/\n");
    std::string workspace = (scratch.path() / "ws").string();

    const std::vector<std::string> desktop = { "libgtk", "libgdk", "libwebkit", "libjavascriptcoregtk", "libsoup" };
    // The keyring client (and GLib under it): none of these commands needs a secret.
    const std::vector<std::string> unused = { "libsecret", "libglib", "libgio" };
    // The HTTP and TLS libraries and the twenty-odd they bring; loaded on the
    // first call into them where the program is built with its stubs.
    const std::vector<std::string> network = { "libcurl", "libssl", "libcrypto", "libgnutls", "libkrb5" };
    // Unicode tables: every name, method and host here is ASCII.
    const std::vector<std::string> first_use = { "libicu" };
#if defined(__x86_64__)
    constexpr bool LOADED_ON_FIRST_USE = true;
#else
    constexpr bool LOADED_ON_FIRST_USE = false;
#endif
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool needs_no_keyring;
        bool sends;
    };
    const Case cases[] = {
        { "version", { "--version" }, true, false },
        { "help", { "--help" }, true, false },
        { "ls", { "ls", "--json", "-w", workspace }, true, false },
        { "run", { "run", "get", "-w", workspace }, true, true },
        // The agent leaves at once (standard input is empty): the server has
        // started by then, with every library its start needs.
        { "mcp", { "mcp", "-w", workspace }, false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto objects = mapped_objects(c.arguments, data);
        ASSERT_TRUE(objects.contains("libc.so.6")) << "the loader's log was not read";
        EXPECT_EQ(matching(objects, desktop), std::vector<std::string> {});
        if (c.needs_no_keyring) {
            EXPECT_EQ(matching(objects, unused), std::vector<std::string> {});
        }
        if (LOADED_ON_FIRST_USE) {
            EXPECT_EQ(matching(objects, first_use), std::vector<std::string> {});
        }
        if (c.sends) {
            EXPECT_TRUE(objects.contains("libcurl.so.4")) << "a send loads the HTTP library";
        } else if (LOADED_ON_FIRST_USE) {
            EXPECT_EQ(matching(objects, network), std::vector<std::string> {})
                << "a call into one of these libraries that is not delay-loaded binds it at start";
        }
    }
}
