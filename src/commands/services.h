#pragma once

// What the command table needs from the application around it: the shared
// objects the shell registers (each handed by reference to the commands that
// name them), and the desktop services behind the application handle
// (pushing events to the front end, opening URLs and folders, native
// dialogs). The shell implements the services; tests use doubles where no
// real one can run headless.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::workspace {
class WorkspaceGuard;
}
namespace quoll::script_trust {
class ScriptTrust;
}
namespace quoll::script_secrets {
class ScriptSecrets;
}
namespace quoll::mcp_trust {
class McpTrust;
}
namespace quoll::launch {
class LaunchPath;
}
namespace quoll::terms {
class Terms;
}

namespace quoll::commands {

// Pushes one event to every listener of the front end. The payload is JSON
// text. The error is the shell's text; callers may ignore it.
class EventSink {
public:
    virtual ~EventSink() = default;
    [[nodiscard]] virtual std::expected<void, std::string> emit(std::string_view event, std::string payload) = 0;
};

// The desktop could not hand an address or a folder to another program;
// the detail is the desktop's own text, shown as it is.
struct OpenerError {
    // Made by the desktop shell, whatever implements the opener.
    static constexpr std::string_view MODULE = "desktop";
    enum class Code {
        OpenFailed,
    };

    Code code = Code::OpenFailed;
    std::string detail;

    [[nodiscard]] std::string message() const { return detail; }
};

// The desktop's ways of showing things outside the window. Each returns once
// the desktop has been asked, not when the other program is done.
class Opener {
public:
    virtual ~Opener() = default;
    // The URL in the user's default browser.
    [[nodiscard]] virtual std::expected<void, OpenerError> open_url(const std::string& url) = 0;
    // The file manager showing `item` (absolute, links resolved) selected in its folder.
    [[nodiscard]] virtual std::expected<void, OpenerError> reveal(const std::filesystem::path& item) = 0;
    // The folder in the desktop's default application for folders.
    [[nodiscard]] virtual std::expected<void, OpenerError> open_folder(const std::filesystem::path& folder) = 0;
};

// Native file dialogs. Each is shown from the thread that asks and answers on
// a thread of the shell's choosing: a chosen path, or nothing when the user
// cancelled.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The dialog's answer: the chosen location as a local path, or as the
    // URL the desktop gave for a place without one (a remote folder);
    // nothing when the user cancelled.
    using Chosen = std::move_only_function<void(std::optional<std::string>)>;
    // `extensions` without dots; empty accepts every file. `title` names what is asked for.
    virtual void pick_file(std::vector<std::string> extensions, std::string title, Chosen chosen) = 0;
    virtual void save_file(std::string default_name, Chosen chosen) = 0;
};

// The application handle: the three services together. A command that names
// it gets all three.
struct AppHandle {
    EventSink& events;
    Opener& opener;
    Dialogs& dialogs;
};

// How long an immediate command that reaches the system keyring may hold the
// window's thread: a healthy keyring answers in milliseconds, and a first
// unlock of the vault in well under a second, so five seconds means the
// keyring has hung and the window should get its thread back with an error.
constexpr std::chrono::milliseconds KEYRING_ANSWER_WAIT { 5'000 };

// Everything the dispatcher hands to commands. Each call keeps a copy of
// this record; the shell owns the objects behind the pointers, which must
// outlive every call dispatched with them. A pointer left null is an object
// not registered yet: a command that names it fails with an error naming it.
struct Services {
    workspace::WorkspaceGuard* guard = nullptr;
    launch::LaunchPath* launch_path = nullptr;
    script_trust::ScriptTrust* script_trust = nullptr;
    script_secrets::ScriptSecrets* script_secrets = nullptr;
    mcp_trust::McpTrust* mcp_trust = nullptr;
    terms::Terms* terms = nullptr;

    EventSink* events = nullptr;
    Opener* opener = nullptr;
    Dialogs* dialogs = nullptr;

    std::chrono::milliseconds keyring_wait = KEYRING_ANSWER_WAIT;
};

}
