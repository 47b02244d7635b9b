// The command line never maps the desktop's libraries: a `run` in flight is
// looked at through /proc/<pid>/maps while its request waits on a loopback
// listener that never answers.
#include "support/background_process.h"
#include "support/file_text.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The order matters: the listener must exist before the command starts, and the maps must be read
// while the command still waits for its answer.
TEST(CommandLineFace, ARunningCommandMapsNoDesktopLibrary)
{
    quoll::test::TempFolder scratch("quoll-maps");
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the kernel picks a free one; getsockname then reads it back
    // for the request's URL.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    int port = ntohs(address.sin_port);

    fs::create_directories(scratch.path() / "ws");
    std::ofstream(scratch.path() / "ws/quoll.workspace.yaml") << "name: Maps\n";
    std::ofstream(scratch.path() / "ws/wait.request.yaml")
        << "id: 11111111-1111-4111-8111-111111111111\nname: Wait\nmethod: GET\nurl: http://127.0.0.1:"
        << port << "/\n";

    std::string home = (scratch.path() / "home").string();
    fs::create_directories(home);
    // DISPLAY is set, so missing desktop libraries cannot be put down to a missing display.
    quoll::test::BackgroundProcess run({ std::string(QUOLL_BINARY_DIR) + "/src/quoll", "run", "Wait", "-w",
                                           (scratch.path() / "ws").string() },
        { { "HOME", home }, { "XDG_DATA_HOME", home }, { "DISPLAY", ":0" } });

    // The request has reached the listener: the command is in full flight.
    pollfd incoming { listener, POLLIN, 0 };
    // Gives 1 once a connection is pending and 0 after sixty seconds. Reading the maps earlier
    // could catch the command before it had loaded its HTTP library.
    ASSERT_EQ(::poll(&incoming, 1, 60'000), 1) << "the run command never connected";
    int connection = ::accept(listener, nullptr, nullptr);
    // Must come before run.stop(), as the kernel offers a process's maps only while it lives.
    std::string maps = quoll::test::read_file_text("/proc/" + std::to_string(run.pid()) + "/maps");
    ASSERT_FALSE(maps.empty());
    // Without this check the loop below would also pass on the maps of a process that had not got
    // as far as sending.
    EXPECT_NE(maps.find("libcurl"), std::string::npos) << "the maps are those of a sending command";
    for (const char* library : { "libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libsoup-3",
             "quoll-desktop" })
        EXPECT_EQ(maps.find(library), std::string::npos) << library;
    run.stop();
    ::close(connection);
    ::close(listener);
}

}
