#pragma once

// The desktop application: the window "main" with its webview, the
// front end served under quoll://localhost, the bridge with its call gate,
// the shell's plug-in commands, and the run-time steps around the event
// loop (set-up when ready, exit steps at the end).

#include "commands/dispatch.h"
#include "commands/launch_path.h"
#include "commands/services.h"
#include "commands/terms.h"
#include "context/app_context.h"
#include "context/update_settings.h"
#include "desktop/desktop_error.h"
#include "desktop/single_instance.h"
#include "engine/script/mcp_trust.h"
#include "engine/script/script_secrets.h"
#include "engine/script/script_trust.h"
#include "store/workspace_guard.h"
#include "util/listener_slot.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCValue JSCValue;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;
typedef struct _WebKitAutomationSession WebKitAutomationSession;

namespace quoll::desktop {

struct ShellOptions {
    // Started by a WebDriver: the webview is controlled by automation and
    // the driver may navigate it.
    bool automation = false;
    // The program's arguments, program name first (for a restart).
    std::vector<std::string> arguments;
    std::optional<std::string> launch_path;
};

// One answer to the page: ok with a JSON value, or an error text with the
// error's code when it has one.
struct PluginAnswer {
    bool ok = true;
    nlohmann::json value;
    std::optional<std::string> code;

    [[nodiscard]] static PluginAnswer success(nlohmann::json value = nullptr) { return { true, std::move(value), {} }; }
    [[nodiscard]] static PluginAnswer failure(std::string text, std::optional<std::string> code = std::nullopt)
    {
        return { false, std::move(text), std::move(code) };
    }
};

class Shell;
using PluginReply = std::move_only_function<void(PluginAnswer)>;
// An answer already written as JSON text, passed to the page unchanged.
using TextReply = std::move_only_function<void(commands::Answer)>;

class Shell {
public:
    // `instance` is the single-instance lock when the shell holds one.
    Shell(context::AppContext context, ShellOptions options, std::unique_ptr<InstanceLock> instance);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Creates the window and runs the event loop; returns the exit status.
    int run();

    // For the plug-in commands and services; GUI thread only.
    void show_window();
    void focus_window();
    void destroy_window();
    void set_title(const std::string& title);
    [[nodiscard]] std::string title() const;
    [[nodiscard]] bool is_visible() const;
    void set_theme(const std::optional<std::string>& theme);
    [[nodiscard]] std::string theme() const;
    void request_exit(int status, bool restart);
    // Delivers an event to the app's own page; dropped for any other page.
    void emit_to_page(const std::string& event, const std::string& payload);
    // Delivers `batch`, the JSON text of an array of [event, payload] pairs,
    // in one evaluation; `delivered` runs on this thread once the page has
    // run it, or at once when there is no page to run it.
    void emit_batch_to_page(const std::string& batch, std::move_only_function<void()> delivered);
    void add_listener(const std::string& event);
    void remove_listener(const std::string& event);
    [[nodiscard]] const context::AppContext& context() const { return m_context; }
    [[nodiscard]] GtkWidget* window() const { return m_window; }
    [[nodiscard]] commands::Services& services() { return m_services; }
    [[nodiscard]] launch::LaunchPath& launch_path() { return m_launch_path; }

    // The signal handlers' entry points.
    void on_script_message(JSCValue* message, WebKitScriptMessageReply* reply);
    void on_scheme_request(WebKitURISchemeRequest* request);
    bool on_decide_policy(WebKitPolicyDecision* decision, int type);
    void on_load_changed(int event);
    void on_load_failed();
    void on_web_process_terminated();
    bool on_close_request();
    WebKitWebView* on_automation_create_view();
    void on_automation_started(WebKitAutomationSession* session);
    void on_window_destroyed();
    void on_second_launch(const SecondLaunch& launch);

private:
    void create_window();
    // Fails only when the update service cannot be registered, which ends
    // the start-up.
    [[nodiscard]] std::expected<void, DesktopError> set_up();
    void install_agent_feeds();
    void start_agent_broker();
    void exit_steps();
    void hand_to_opener(const std::string& uri);
    void dispatch_call(std::string name, std::string args, TextReply reply);
    bool handle_updater(const std::string& command, const nlohmann::json& args, PluginReply& reply);
    void handle_plugin(const std::string& plugin, const std::string& command, const nlohmann::json& args,
        PluginReply reply);

    context::AppContext m_context;
    ShellOptions m_options;
    std::unique_ptr<InstanceLock> m_instance;
    std::string m_key;

    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    std::string m_committed_uri;
    bool m_web_process_alive = true;
    bool m_shown = false;
    bool m_destroying = false;
    std::map<std::string, int> m_listeners;
    std::optional<bool> m_system_prefers_dark;
    std::string m_theme = "null";

    std::optional<context::UpdateSettings> m_update_settings;
    // The roots of a local feed's certificate; none: the system's.
    std::optional<std::filesystem::path> m_update_roots;
    int m_exit_status = 0;
    bool m_restart = false;

    workspace::WorkspaceGuard m_guard;
    launch::LaunchPath m_launch_path;
    std::optional<script_trust::ScriptTrust> m_script_trust;
    std::optional<mcp_trust::McpTrust> m_mcp_trust;
    std::optional<script_secrets::ScriptSecrets> m_script_secrets;
    std::optional<terms::Terms> m_terms;
    std::unique_ptr<commands::EventSink> m_events;
    std::unique_ptr<commands::Opener> m_opener;
    std::unique_ptr<commands::Dialogs> m_dialogs;
    commands::Services m_services;
    // Declared last, so they end first: no agent table reaches the event
    // sink once the shell is going away.
    std::vector<util::Subscription> m_agent_feeds;
};

}
