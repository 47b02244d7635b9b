#include "desktop/desktop_services.h"

#include "desktop/main_thread.h"
#include "desktop/shell.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <mutex>
#include <utility>

namespace quoll::desktop {

namespace {

// Events reach the page in batches: the first of a quiet spell goes at once,
// and while the page is still running one batch, the next ones gather and go
// together a frame after it has finished. A fast stream so costs the page one
// evaluation a frame, leaving it time to paint and to take keystrokes, and
// the page is never sent more than it has taken.
class PageEvents final : public commands::EventSink {
public:
    explicit PageEvents(Shell& shell)
        : m_shell(shell)
    {
    }

    std::expected<void, std::string> emit(std::string_view event, std::string payload) override
    {
        // One malformed payload must not spoil the batch it travels in.
        if (!nlohmann::json::accept(payload))
            payload = "null";
        bool start = false;
        {
            std::lock_guard lock(m_mutex);
            m_pending.emplace_back(std::string(event), std::move(payload));
            start = !std::exchange(m_delivering, true);
        }
        if (start)
            run_on_main([this] { deliver(); });
        return {};
    }

private:
    // Main thread: sends what has gathered, up to one batch's size.
    void deliver()
    {
        std::string batch = "[";
        {
            std::lock_guard lock(m_mutex);
            size_t taken = 0;
            while (taken < m_pending.size() && batch.size() < MAX_BATCH_BYTES) {
                auto& [event, payload] = m_pending[taken++];
                if (batch.size() > 1)
                    batch += ',';
                batch += '[';
                batch += nlohmann::json(event).dump();
                batch += ',';
                batch += payload;
                batch += ']';
            }
            m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(taken));
        }
        batch += ']';
        m_shell.emit_batch_to_page(batch, [this] { delivered(); });
    }

    void delivered()
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_pending.empty()) {
                m_delivering = false;
                return;
            }
        }
        g_timeout_add_full(G_PRIORITY_DEFAULT, FRAME_MS,
            [](gpointer self) -> gboolean {
                static_cast<PageEvents*>(self)->deliver();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }

    // One frame at 60 Hz: the page paints and handles input between batches.
    static constexpr guint FRAME_MS = 16;
    // About 6,000 small events; the page parses and files them well inside
    // a frame.
    static constexpr size_t MAX_BATCH_BYTES = 1 << 20;

    Shell& m_shell;
    std::mutex m_mutex;
    std::deque<std::pair<std::string, std::string>> m_pending;
    // A batch is on its way or waiting for its frame; new events only gather.
    bool m_delivering = false;
};

// Every address and path goes to GIO or D-Bus as one argument, never
// through a shell, so no character in it can change what runs.
class GioOpener final : public commands::Opener {
public:
    std::expected<void, commands::OpenerError> open_url(const std::string& url) override { return launch(url); }

    std::expected<void, commands::OpenerError> reveal(const std::filesystem::path& item) override
    {
        GFile* file = g_file_new_for_path(item.c_str());
        char* uri = g_file_get_uri(file);
        g_object_unref(file);
        std::string item_uri = uri;
        g_free(uri);
        // The freedesktop file-manager interface selects the item; without
        // one, the folder that holds it opens instead.
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus) {
            const char* uris[] = { item_uri.c_str(), nullptr };
            GVariant* result = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1",
                "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
                g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
            g_object_unref(bus);
            if (result) {
                g_variant_unref(result);
                return {};
            }
        }
        if (error)
            g_error_free(error);
        return open_folder(item.parent_path());
    }

    std::expected<void, commands::OpenerError> open_folder(const std::filesystem::path& folder) override
    {
        GFile* file = g_file_new_for_path(folder.c_str());
        char* uri = g_file_get_uri(file);
        g_object_unref(file);
        auto opened = launch(uri);
        g_free(uri);
        return opened;
    }

private:
    static std::expected<void, commands::OpenerError> launch(const std::string& uri)
    {
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
            return {};
        std::string text = error ? error->message : "no application handles this address";
        if (error)
            g_error_free(error);
        return std::unexpected(commands::OpenerError { commands::OpenerError::Code::OpenFailed, std::move(text) });
    }
};

class NativeDialogs final : public commands::Dialogs {
public:
    explicit NativeDialogs(Shell& shell)
        : m_shell(shell)
    {
    }

    void pick_file(std::vector<std::string> extensions, std::string title, Chosen chosen) override
    {
        ChooserRequest request;
        request.kind = ChooserRequest::Kind::OpenFile;
        if (!extensions.empty())
            request.filters.push_back({ std::move(title), std::move(extensions) });
        ask(std::move(request), std::move(chosen));
    }

    void save_file(std::string default_name, Chosen chosen) override
    {
        ChooserRequest request;
        request.kind = ChooserRequest::Kind::Save;
        request.suggested_name = std::move(default_name);
        ask(std::move(request), std::move(chosen));
    }

private:
    void ask(ChooserRequest request, Chosen chosen)
    {
        run_on_main([shell = &m_shell, request = std::move(request), chosen = std::move(chosen)]() mutable {
            show_chooser(*shell, std::move(request),
                [chosen = std::move(chosen)](std::vector<std::string> locations) mutable {
                    chosen(locations.empty() ? std::nullopt : std::optional(std::move(locations.front())));
                });
        });
    }

    Shell& m_shell;
};

struct ChooserState {
    GtkFileChooserNative* dialog = nullptr;
    std::move_only_function<void(std::vector<std::string>)> chosen;
};

}

std::unique_ptr<commands::EventSink> make_page_events(Shell& shell)
{
    return std::make_unique<PageEvents>(shell);
}

std::unique_ptr<commands::Opener> make_gio_opener()
{
    return std::make_unique<GioOpener>();
}

std::unique_ptr<commands::Dialogs> make_native_dialogs(Shell& shell)
{
    return std::make_unique<NativeDialogs>(shell);
}

static void chooser_response_cb(GtkNativeDialog* dialog, gint response, gpointer data)
{
    auto* state = static_cast<ChooserState*>(data);
    std::vector<std::string> locations;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
        for (GSList* at = files; at; at = at->next) {
            // A location without a local path (a remote place) is passed on
            // as its URL, so the caller can say why it cannot be used
            // instead of taking it for a cancel.
            char* path = g_file_get_path(G_FILE(at->data));
            char* text = path ? path : g_file_get_uri(G_FILE(at->data));
            locations.emplace_back(text ? text : "");
            g_free(text);
        }
        g_slist_free_full(files, g_object_unref);
    }
    auto chosen = std::move(state->chosen);
    g_object_unref(state->dialog);
    delete state;
    chosen(std::move(locations));
}

void show_chooser(Shell& shell, ChooserRequest request, std::move_only_function<void(std::vector<std::string>)> chosen)
{
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    if (request.kind == ChooserRequest::Kind::OpenFolder)
        action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    if (request.kind == ChooserRequest::Kind::Save)
        action = GTK_FILE_CHOOSER_ACTION_SAVE;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(),
        shell.window() ? GTK_WINDOW(shell.window()) : nullptr, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple && request.kind != ChooserRequest::Kind::Save);
    for (const auto& filter : request.filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const auto& extension : filter.extensions)
            gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
        gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
    if (request.kind == ChooserRequest::Kind::Save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
    }
    if (request.start_folder)
        gtk_file_chooser_set_current_folder(chooser, request.start_folder->c_str());
    auto* state = new ChooserState { dialog, std::move(chosen) };
    g_signal_connect(dialog, "response", G_CALLBACK(chooser_response_cb), state);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}
