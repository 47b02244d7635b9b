#include "desktop/shell.h"

#include "context/asset_serving.h"
#include "context/call_gate.h"
#include "context/update_settings.h"
#include "desktop/bridge_script.h"
#include "desktop/desktop_services.h"
#include "desktop/entry.h"
#include "desktop/main_thread.h"
#include "agent/access.h"
#include "agent/agent_log.h"
#include "agent/agent_pending.h"
#include "agent/agent_prompt.h"
#include "codec/codec.h"
#include "mcp_server/agent_broker/broker.h"
#include "store/pointer.h"
#include "util/app_identity.h"
#include "vars/secrets.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gio/gfiledescriptorbased.h>
#include <gio/gunixconnection.h>
#include <gio/gunixcredentialsmessage.h>
#include <gio/gunixsocketaddress.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace quoll::desktop {

// How long a loaded page may leave the window hidden before the shell shows
// it anyway: the entry page shows it within milliseconds, so a page that
// has not after this long is broken and the user must at least see it.
static constexpr guint SHOW_FALLBACK_SECONDS = 3;

static const std::string& app_prefix()
{
    static const std::string prefix = std::string(context::APP_ORIGIN) + "/";
    return prefix;
}

static bool is_app_address(std::string_view uri)
{
    return uri == context::APP_ORIGIN || uri.starts_with(app_prefix());
}

Shell::Shell(context::AppContext context, ShellOptions options, std::unique_ptr<InstanceLock> instance)
    : m_context(std::move(context))
    , m_options(std::move(options))
    , m_instance(std::move(instance))
    , m_key(make_bridge_key())
{
    if (m_options.launch_path)
        m_launch_path.set(*m_options.launch_path);
    m_events = make_page_events(*this);
    m_opener = make_gio_opener();
    m_dialogs = make_native_dialogs(*this);
    m_services.guard = &m_guard;
    m_services.launch_path = &m_launch_path;
    m_services.events = m_events.get();
    m_services.opener = m_opener.get();
    m_services.dialogs = m_dialogs.get();
}

Shell::~Shell() = default;

// ---- The webview's signals, forwarded to the shell.

static void script_message_cb(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
    gpointer shell)
{
    static_cast<Shell*>(shell)->on_script_message(message, reply);
}

static gboolean script_message_with_reply_cb(WebKitUserContentManager* manager, JSCValue* message,
    WebKitScriptMessageReply* reply, gpointer shell)
{
    script_message_cb(manager, message, reply, shell);
    return TRUE;
}

static void scheme_request_cb(WebKitURISchemeRequest* request, gpointer shell)
{
    static_cast<Shell*>(shell)->on_scheme_request(request);
}

static gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
    gpointer shell)
{
    return static_cast<Shell*>(shell)->on_decide_policy(decision, type) ? TRUE : FALSE;
}

static void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer shell)
{
    static_cast<Shell*>(shell)->on_load_changed(event);
}

static gboolean load_failed_cb(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer shell)
{
    static_cast<Shell*>(shell)->on_load_failed();
    return FALSE;
}

static void web_process_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer shell)
{
    static_cast<Shell*>(shell)->on_web_process_terminated();
}

static gboolean delete_event_cb(GtkWidget*, GdkEvent*, gpointer shell)
{
    return static_cast<Shell*>(shell)->on_close_request() ? TRUE : FALSE;
}

// New windows are refused in the policy decision, which hands their address
// to the opener; none is ever created.
static GtkWidget* create_cb(WebKitWebView*, WebKitNavigationAction*, gpointer)
{
    return nullptr;
}

static WebKitWebView* automation_create_view_cb(WebKitAutomationSession*, gpointer shell)
{
    return static_cast<Shell*>(shell)->on_automation_create_view();
}

static void automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer shell)
{
    static_cast<Shell*>(shell)->on_automation_started(session);
}

// ---- Window and webview.

void Shell::create_window()
{
    const auto& settings = m_context.settings.windows.front();
    WebKitWebContext* web_context = webkit_web_context_get_default();
    // One local page that never navigates away: no page cache or memory
    // cache for back and forward navigation is worth its memory.
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(web_context, std::string(context::APP_SCHEME).c_str(), scheme_request_cb,
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // A secure context of its own that no other origin may load from.
    webkit_security_manager_register_uri_scheme_as_secure(security, "quoll");
    webkit_security_manager_register_uri_scheme_as_local(security, "quoll");
    // Module scripts are fetched in CORS mode, from the page's own origin.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quoll");
    if (m_options.automation) {
        webkit_web_context_set_automation_allowed(web_context, TRUE);
        g_signal_connect(web_context, "automation-started", G_CALLBACK(automation_started_cb), this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::quoll", G_CALLBACK(script_message_with_reply_cb),
        this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "quoll", nullptr);
    const char* allow_list[] = { "quoll://localhost/*", nullptr };
    std::string bridge = bridge_script(m_key);
    WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    WebKitSettings* web_settings = webkit_settings_new();
#ifdef NDEBUG
    // The inspector would let anyone at the keyboard run code with the page's rights.
    webkit_settings_set_enable_developer_extras(web_settings, FALSE);
#else
    webkit_settings_set_enable_developer_extras(web_settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(web_settings, TRUE);
#endif
    webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(web_settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(web_settings, FALSE);
    // The page is flat text, lists and editors, drawn well without GPU
    // compositing; with it, both the window and the web process bring up a
    // GL driver at launch (about 100 MiB resident with a software driver).
    webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
        content, "settings", web_settings, "is-controlled-by-automation", m_options.automation ? TRUE : FALSE,
        nullptr));
    g_object_unref(content);
    g_object_unref(web_settings);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(decide_policy_cb), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(load_changed_cb), this);
    g_signal_connect(m_view, "load-failed", G_CALLBACK(load_failed_cb), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(web_process_terminated_cb), this);
    g_signal_connect(m_view, "create", G_CALLBACK(create_cb), this);
    // A WebDriver session closes its browsing context this way.
    g_signal_connect(m_view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer shell) {
        static_cast<Shell*>(shell)->destroy_window();
    }),
        this);

    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_window), settings.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(m_window), static_cast<int>(settings.width),
        static_cast<int>(settings.height));
    if (settings.min_width && settings.min_height) {
        GdkGeometry geometry {};
        geometry.min_width = static_cast<int>(*settings.min_width);
        geometry.min_height = static_cast<int>(*settings.min_height);
        gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(GTK_WINDOW(m_window), settings.resizable);
    gtk_window_set_decorated(GTK_WINDOW(m_window), settings.decorations);
    const auto& icon = m_context.default_window_icon;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
        static_cast<int>(icon.width), static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr,
        nullptr);
    gtk_window_set_icon(GTK_WINDOW(m_window), pixbuf);
    g_object_unref(pixbuf);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(delete_event_cb), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer shell) {
        static_cast<Shell*>(shell)->on_window_destroyed();
    }),
        this);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    gtk_widget_show(GTK_WIDGET(m_view));
    // The window itself stays hidden until the page shows it.
    if (settings.visible)
        show_window();

    std::string start = app_prefix() + settings.url;
    webkit_web_view_load_uri(m_view, start.c_str());
}

void Shell::show_window()
{
    if (!m_window)
        return;
    m_shown = true;
    gtk_widget_show(m_window);
    gtk_window_present(GTK_WINDOW(m_window));
}

void Shell::focus_window()
{
    // Focus only: a hidden or minimised window stays as the user left it.
    if (m_window && gtk_widget_get_realized(m_window))
        gdk_window_focus(gtk_widget_get_window(m_window), GDK_CURRENT_TIME);
}

void Shell::on_second_launch(const SecondLaunch& launch)
{
    // Relative folders are taken against this instance's working directory.
    if (auto folder = launch::choose_launch_path(launch.arguments)) {
        m_launch_path.set(*folder);
        emit_to_page("open-path", "null");
    }
    focus_window();
}

void Shell::destroy_window()
{
    if (!m_window || m_destroying)
        return;
    m_destroying = true;
    gtk_widget_destroy(m_window);
}

void Shell::set_title(const std::string& title)
{
    if (m_window)
        gtk_window_set_title(GTK_WINDOW(m_window), title.c_str());
}

std::string Shell::title() const
{
    const char* title = m_window ? gtk_window_get_title(GTK_WINDOW(m_window)) : nullptr;
    return title ? title : "";
}

bool Shell::is_visible() const
{
    return m_window && gtk_widget_get_visible(m_window);
}

void Shell::set_theme(const std::optional<std::string>& theme)
{
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings)
        return;
    if (!m_system_prefers_dark) {
        gboolean dark = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
        m_system_prefers_dark = dark != FALSE;
    }
    bool dark = theme ? *theme == "dark" : *m_system_prefers_dark;
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    m_theme = theme ? *theme : "null";
}

std::string Shell::theme() const
{
    GtkSettings* settings = gtk_settings_get_default();
    gboolean dark = FALSE;
    if (settings)
        g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark ? "dark" : "light";
}

void Shell::add_listener(const std::string& event)
{
    ++m_listeners[event];
}

void Shell::remove_listener(const std::string& event)
{
    auto found = m_listeners.find(event);
    if (found != m_listeners.end() && --found->second <= 0)
        m_listeners.erase(found);
}

void Shell::emit_to_page(const std::string& event, const std::string& payload)
{
    emit_batch_to_page("[[" + nlohmann::json(event).dump() + "," + payload + "]]", {});
}

void Shell::emit_batch_to_page(const std::string& batch, std::move_only_function<void()> delivered)
{
    // Events carry the user's data; only the app's own page hears them.
    if (!m_view || !is_app_address(m_committed_uri)) {
        if (delivered)
            delivered();
        return;
    }
    // The batch goes as the argument of one fixed function: the page takes
    // it as a string without a script of its size to parse, and the function
    // itself is compiled once.
    static const std::string body = "const deliver = window." + std::string(EVENT_ENTRY) + "; if (deliver) deliver(batch);";
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    if (g_utf8_validate(batch.data(), static_cast<gssize>(batch.size()), nullptr)) {
        g_variant_builder_add(&arguments, "{sv}", "batch", g_variant_new_string(batch.c_str()));
    } else {
        // A peer's bytes that are not UTF-8 arrive as replacement characters
        // rather than losing the batch.
        char* valid = g_utf8_make_valid(batch.data(), static_cast<gssize>(batch.size()));
        g_variant_builder_add(&arguments, "{sv}", "batch", g_variant_new_take_string(valid));
    }
    auto* boxed = delivered ? new std::move_only_function<void()>(std::move(delivered)) : nullptr;
    webkit_web_view_call_async_javascript_function(m_view, body.c_str(), static_cast<gssize>(body.size()),
        g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::move_only_function<void()>> done(static_cast<std::move_only_function<void()>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
            if (value)
                g_object_unref(value);
            if (error)
                g_error_free(error);
            if (done)
                (*done)();
        },
        boxed);
}

void Shell::on_window_destroyed()
{
    m_window = nullptr;
    m_view = nullptr;
    request_exit(m_exit_status, false);
}

void Shell::request_exit(int status, bool restart)
{
    m_exit_status = status;
    m_restart = m_restart || restart;
    if (gtk_main_level() > 0)
        gtk_main_quit();
}

// ---- Page lifecycle.

bool Shell::on_close_request()
{
    // Held only while the page can answer: someone listens and the web
    // process that would answer is alive.
    bool page_listens = m_listeners.contains(std::string(CLOSE_REQUESTED_EVENT));
    if (!page_listens || !m_web_process_alive || !is_app_address(m_committed_uri))
        return false;
    emit_to_page(std::string(CLOSE_REQUESTED_EVENT), "null");
    return true;
}

void Shell::on_load_changed(int event)
{
    if (event == WEBKIT_LOAD_COMMITTED) {
        const char* uri = webkit_web_view_get_uri(m_view);
        m_committed_uri = uri ? uri : "";
        // The page that registered listeners is gone.
        m_listeners.clear();
        m_web_process_alive = true;
        return;
    }
    if (event == WEBKIT_LOAD_FINISHED && !m_shown) {
        g_timeout_add_seconds(SHOW_FALLBACK_SECONDS, +[](gpointer shell) -> gboolean {
            auto* self = static_cast<Shell*>(shell);
            if (!self->is_visible() && !self->m_destroying) {
                std::fputs("quoll: the page did not show the window; showing it\n", stderr);
                self->show_window();
            }
            return G_SOURCE_REMOVE;
        },
            this);
    }
}

void Shell::on_load_failed()
{
    show_window();
}

void Shell::on_web_process_terminated()
{
    m_web_process_alive = false;
    m_listeners.clear();
    std::fputs("quoll: the web process ended unexpectedly\n", stderr);
    show_window();
}

bool Shell::on_decide_policy(WebKitPolicyDecision* decision, int type)
{
    if (!decision)
        return true;
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return false;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* raw = webkit_uri_request_get_uri(request);
    std::string uri = raw ? raw : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_address(uri)) {
        webkit_policy_decision_use(decision);
        return true;
    }
    // A WebDriver session drives the view where its test needs it; the
    // gate still refuses every call from such a page.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && m_options.automation
        && webkit_web_view_is_controlled_by_automation(m_view) && !webkit_navigation_action_is_user_gesture(action)
        && webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER
        && uri.rfind("file:", 0) != 0) {
        webkit_policy_decision_use(decision);
        return true;
    }
    webkit_policy_decision_ignore(decision);
    // Only what the user clicked goes out; a dropped file or a script's
    // redirect is simply refused.
    bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED
        || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (clicked)
        hand_to_opener(uri);
    return true;
}

void Shell::hand_to_opener(const std::string& uri)
{
    const context::CommandScope* scope = m_context.permissions.global_scope("opener");
    std::vector<const context::CommandScope*> scopes;
    if (scope)
        scopes.push_back(scope);
    if (auto refusal = context::refuse_open_url(scopes, uri, std::nullopt)) {
        std::fprintf(stderr, "quoll: %s\n", refusal->c_str());
        return;
    }
    if (auto opened = m_opener->open_url(uri); !opened)
        std::fprintf(stderr, "quoll: could not open %s: %s\n", uri.c_str(), opened.error().message().c_str());
}

// ---- The scheme.

void Shell::on_scheme_request(WebKitURISchemeRequest* request)
{
    const char* raw_uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view uri = raw_uri ? raw_uri : "";
    // The app's files exist only under its own host.
    if (!is_app_address(uri)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not an address of this application");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto served = context::serve_asset(*m_context.assets, m_context.settings.security, context::request_path(uri));
    auto* body = new std::string(std::move(served.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
        [](gpointer data) { delete static_cast<std::string*>(data); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response
        = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, served.status, served.status == 200 ? "OK" : "Internal Server Error");
    webkit_uri_scheme_response_set_content_type(response, served.media_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served.media_type.c_str());
    // Module scripts are fetched in CORS mode; only the app's own origin may read them.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(context::APP_ORIGIN).c_str());
    if (served.policy)
        soup_message_headers_append(headers, "Content-Security-Policy", served.policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// ---- The bridge.

static std::optional<std::string> string_property(JSCValue* object, const char* name)
{
    JSCValue* value = jsc_value_object_get_property(object, name);
    if (!value)
        return std::nullopt;
    std::optional<std::string> text;
    if (jsc_value_is_string(value)) {
        char* chars = jsc_value_to_string(value);
        text = chars;
        g_free(chars);
    }
    g_object_unref(value);
    return text;
}

static void reply_with(WebKitScriptMessageReply* reply, JSCValue* message, const commands::Answer& answer)
{
    std::string envelope = commands::page_envelope(answer);
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), envelope.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

void Shell::on_script_message(JSCValue* message, WebKitScriptMessageReply* reply)
{
    std::optional<std::string> key;
    std::optional<std::string> name;
    std::optional<std::string> args;
    if (jsc_value_is_object(message)) {
        key = string_property(message, "key");
        name = string_property(message, "cmd");
        args = string_property(message, "args");
    }
    if (!key || *key != m_key) {
        // Never left without an answer: the caller learns it was refused.
        std::fprintf(stderr, "quoll: refused a call without this application's key from %s\n",
            m_committed_uri.c_str());
        reply_with(reply, message, commands::error_answer("the call carries no key of this application"));
        return;
    }
    if (!name || !args) {
        reply_with(reply, message, commands::error_answer("the call names no command"));
        return;
    }

    // The answer may come from any thread; the reply object lives until then.
    webkit_script_message_reply_ref(reply);
    g_object_ref(message);
    TextReply text_answer = [reply, message](commands::Answer answer) mutable {
        run_on_main([reply, message, answer = std::move(answer)] {
            reply_with(reply, message, answer);
            webkit_script_message_reply_unref(reply);
            g_object_unref(message);
        });
    };
    // Plug-ins answer with values, written out on the answering thread.
    auto shared_text = std::make_shared<TextReply>(std::move(text_answer));
    PluginReply answer = [shared_text](PluginAnswer result) {
        (*shared_text)(commands::Answer { result.ok,
            result.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), std::move(result.code) });
    };

    std::string window(context::MAIN_WINDOW_LABEL);
    auto decision = context::pass_gate(m_context.permissions, *name, window, window, m_committed_uri);
    if (auto* refusal = std::get_if<context::Refusal>(&decision)) {
        answer(PluginAnswer::failure(refusal->text));
        return;
    }
    if (auto* plugin = std::get_if<context::PluginCall>(&decision)) {
        nlohmann::json parsed = nlohmann::json::parse(*args, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object()) {
            answer(PluginAnswer::failure("invalid args for command " + *name + ": expected a JSON object"));
            return;
        }
        handle_plugin(plugin->plugin, plugin->command, parsed, std::move(answer));
        return;
    }
    dispatch_call(std::move(*name), std::move(*args),
        [shared_text](commands::Answer answer) { (*shared_text)(std::move(answer)); });
}

void Shell::dispatch_call(std::string name, std::string args, TextReply reply)
{
    // A command's answer is already compact JSON text; it goes to the page as
    // it is, without being read back and written again (a workspace's tree
    // is megabytes of it).
    auto shared_reply = std::make_shared<TextReply>(std::move(reply));
    commands::Call call { name, commands::Body::json(std::move(args)), [shared_reply](commands::Answer answer) {
                             (*shared_reply)(std::move(answer));
                         } };
    if (commands::dispatch(std::move(call), m_services))
        return;
    (*shared_reply)(commands::not_found(name));
}

// ---- Automation.

void Shell::on_automation_started(WebKitAutomationSession* session)
{
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, m_context.settings.app_name.c_str());
    const auto& version = m_context.package.version;
    webkit_application_info_set_version(info, static_cast<guint64>(version.major), static_cast<guint64>(version.minor),
        static_cast<guint64>(version.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_create_view_cb), this);
}

WebKitWebView* Shell::on_automation_create_view()
{
    // The driver's session drives the one window, shown so it can be seen.
    show_window();
    return m_view;
}

// ---- Set-up and exit.

// The shell's application-local-data folder: XDG_DATA_HOME only when it is
// an absolute path, else HOME/.local/share; joined with the identifier.
static std::optional<std::filesystem::path> app_local_data_dir()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return std::filesystem::path(xdg) / app_identity::APP_ID;
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0')
        return std::filesystem::path(home) / ".local/share" / app_identity::APP_ID;
    return std::nullopt;
}

// The GIO classes and interfaces that connecting to a session bus and
// looking a secret up make ready, with a keyring on the bus and with no bus
// at all (listed by comparing the ready classes before and after a lookup);
// interfaces and the types of properties before the classes that use them.
static GType (*const BUS_TYPES[])() = { g_task_get_type, g_cancellable_get_type, g_async_result_get_type,
    g_initable_get_type, g_async_initable_get_type, g_seekable_get_type, g_pollable_input_stream_get_type,
    g_pollable_output_stream_get_type, g_file_descriptor_based_get_type, g_datagram_based_get_type,
    g_socket_connectable_get_type, g_proxy_resolver_get_type, g_dbus_interface_get_type, g_input_stream_get_type,
    g_output_stream_get_type, g_io_stream_get_type, g_memory_input_stream_get_type, g_filter_input_stream_get_type,
    g_filter_output_stream_get_type, g_buffered_input_stream_get_type, g_data_input_stream_get_type,
    g_data_output_stream_get_type, g_data_stream_byte_order_get_type, g_data_stream_newline_type_get_type,
    g_bus_type_get_type, g_dbus_connection_flags_get_type, g_dbus_capability_flags_get_type,
    g_dbus_proxy_flags_get_type, g_dbus_auth_observer_get_type, g_dbus_connection_get_type, g_dbus_proxy_get_type,
    g_dbus_message_get_type, g_credentials_get_type, g_socket_family_get_type, g_socket_type_get_type,
    g_socket_protocol_get_type, g_socket_address_get_type, g_inet_socket_address_get_type,
    g_unix_socket_address_type_get_type, g_unix_socket_address_get_type, g_proxy_address_get_type,
    g_socket_address_enumerator_get_type, g_socket_get_type, g_socket_client_event_get_type,
    g_socket_client_get_type, g_socket_connection_get_type, g_tcp_connection_get_type, g_unix_connection_get_type,
    g_socket_control_message_get_type, g_unix_credentials_message_get_type, g_tls_certificate_flags_get_type,
    g_socket_listener_get_type, g_socket_service_get_type };

// The vault opens on a thread of its own through libsecret while this thread
// sets up WebKit, and both bring up GIO types on first use. This GLib
// deadlocks when one thread, inside a class's initialisation, waits for a
// type that the other is still registering and whose interfaces need that
// same initialisation lock: WebKit's inspector server starting on this
// thread and the bus connection on the vault's thread did so now and then,
// the window never appearing. Every class the bus connection needs is made
// here first, so the vault's thread only finds them ready.
static void bring_up_bus_types()
{
    for (auto type_of : BUS_TYPES) {
        GType type = type_of();
        if (G_TYPE_IS_INTERFACE(type))
            g_type_default_interface_unref(g_type_default_interface_ref(type));
        else if (G_TYPE_IS_CLASSED(type))
            g_type_class_unref(g_type_class_ref(type));
    }
}

std::expected<void, DesktopError> Shell::set_up()
{
    bring_up_bus_types();

    auto updater = context::read_update_settings(m_context.settings.plugin_settings["updater"]);
    if (!updater)
        return std::unexpected(DesktopError { DesktopError::Code::UpdateServiceUnavailable, updater.error().message() });
    m_update_settings = std::move(*updater);
    if (auto local = context::local_feed(std::getenv("QUOLL_UPDATE_FEED"), std::getenv("QUOLL_UPDATE_ROOTS")); !local) {
        std::fprintf(stderr, "quoll: ignoring the local update feed: %s\n", local.error().message().c_str());
    } else if (*local) {
        m_update_settings->endpoints = { (*local)->endpoint };
        m_update_roots = (*local)->roots_file;
    }

    auto folder = app_local_data_dir();
    auto file = [&](std::string_view name, std::string_view fallback) {
        return folder ? *folder / name : std::filesystem::path(fallback);
    };
    m_script_trust.emplace(script_trust::ScriptTrust::load(file("script-trust.json", "quoll-script-trust.json")));
    m_services.script_trust = &*m_script_trust;
    m_mcp_trust.emplace(mcp_trust::McpTrust::load(file("mcp-trust.json", "quoll-mcp-trust.json")));
    m_services.mcp_trust = &*m_mcp_trust;
    m_script_secrets.emplace(
        script_secrets::ScriptSecrets::load(file("script-secrets.json", "quoll-script-secrets.json")));
    m_services.script_secrets = &*m_script_secrets;
    if (folder)
        secrets::init(*folder / "secrets.vault");
    secrets::prewarm();
    install_agent_feeds();
    start_agent_broker();
    m_terms.emplace(terms::Terms::load(file(terms::TERMS_FILE_NAME, "quoll-terms-acceptance.json")));
    m_services.terms = &*m_terms;
    return {};
}

// Every change of the agent tables reaches the page as it happens; the
// sink posts to the main thread, so the tables may report from any thread.
// The shell holds the subscriptions, so the tables stop calling into it
// before it is gone.
void Shell::install_agent_feeds()
{
    commands::EventSink* events = m_events.get();
    m_agent_feeds.push_back(agent_log::set_listener([events](const agent_log::AgentLogEntry& entry) {
        (void)events->emit("agent-log", codec::to_json_compact(entry));
    }));
    m_agent_feeds.push_back(agent_prompt::set_listener([events](const std::vector<agent_prompt::Prompt>& prompts) {
        (void)events->emit("agent-prompts", codec::to_json_compact(prompts));
    }));
    m_agent_feeds.push_back(
        agent_pending::set_listener([events](const std::vector<agent_pending::PendingApproval>& pending) {
            (void)events->emit("agent-pending", codec::to_json_compact(pending));
        }));
    m_agent_feeds.push_back(
        agent_broker::set_session_listener([events](const std::vector<agent_broker::LiveSession>& sessions) {
            (void)events->emit("agent-sessions", codec::to_json_compact(sessions));
        }));
}

// Agents reach the window only while access is on; without the broker the
// window still opens and `quoll mcp` serves agents by itself.
void Shell::start_agent_broker()
{
    if (!agent_access::enabled())
        return;
    if (auto started = agent_broker::start(); !started)
        std::fprintf(stderr, "agent broker unavailable: %s\n", started.error().message().c_str());
}

void Shell::exit_steps()
{
    if (pointer::clear_on_exit_enabled())
        pointer::clear();
    agent_broker::stop();
}

int Shell::run()
{
    g_set_prgname(std::string(app_identity::APP_ID).c_str());
    g_set_application_name(m_context.settings.app_name.c_str());
    // Set-up comes before the window, so every shared object is in place
    // before the page can make its first call.
    if (auto ready = set_up(); !ready) {
        std::fprintf(stderr, "quoll: %s\n", ready.error().message().c_str());
        return FATAL_START_UP;
    }
    create_window();
    if (m_instance)
        m_instance->listen([this](SecondLaunch launch) { on_second_launch(launch); });
    gtk_main();
    exit_steps();
    // A later launch starts a new instance from here on.
    m_instance.reset();
    if (m_restart) {
        std::vector<char*> argv;
        for (auto& argument : m_options.arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        std::perror("quoll: restart");
        return 1;
    }
    return m_exit_status;
}

}
