#include "desktop/desktop_services.h"

#include "desktop/main_thread.h"
#include "desktop/shell.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace quoll::desktop {

namespace {

// Events reach the page in batches: the first of a quiet spell goes at once,
// and while the page is still running one batch, the next ones gather and go
// together a frame after it has finished. A fast stream so costs the page one
// evaluation a frame, leaving it time to paint and to take keystrokes, and
// the page is never sent more than it has taken.
//
// The messages of a WebSocket or event stream are lines of a log that keeps
// only its latest LOG_LINES. While the page lags behind such a stream, the
// oldest of the stream's waiting messages are dropped once more than that
// wait, since the log would push them out unread; the page is told how many
// went, just before the stream's next message, and counts them with the
// lines its log dropped. What waits for the page so stays bounded however
// long the stream runs.
class PageEvents final : public commands::EventSink {
public:
    explicit PageEvents(Shell& shell)
        : m_shell(shell)
    {
    }

    std::expected<void, std::string> emit(std::string_view event, std::string payload) override
    {
        auto stream = log_line_stream(event, payload);
        bool start = false;
        {
            std::lock_guard lock(m_mutex);
            if (stream)
                queue_line(event, *stream, std::move(payload));
            else
                m_pending.push_back({ std::string(event), std::move(payload) });
            start = !std::exchange(m_delivering, true);
        }
        if (start)
            run_on_main([this] { deliver(); });
        return {};
    }

private:
    struct Stream;

    // An event waiting for the page, or a run of `lines` waiting messages of
    // one stream, whose texts the stream holds.
    struct Pending {
        std::string event;
        std::string payload;
        Stream* stream = nullptr;
        size_t lines = 0;
    };

    // The waiting messages of one stream, oldest first, and its runs in
    // the queue that hold a message still.
    struct Stream {
        std::string key;
        std::string id;
        std::deque<std::string> payloads;
        std::deque<Pending*> runs;
        // Dropped since the page last heard of this stream.
        uint64_t dropped = 0;
    };

    // The id of the stream whose log line `payload` is, or nothing for any
    // other event. A malformed payload becomes null: it must not spoil the
    // batch it travels in.
    static std::optional<std::string> log_line_stream(std::string_view event, std::string& payload)
    {
        if (event != "ws:event" && event != "sse:event") {
            if (!nlohmann::json::accept(payload))
                payload = "null";
            return std::nullopt;
        }
        auto parsed = nlohmann::json::parse(payload, nullptr, false);
        if (parsed.is_discarded()) {
            payload = "null";
            return std::nullopt;
        }
        if (!parsed.is_object() || parsed.value("kind", "") != "message" || !parsed.contains("id") || !parsed["id"].is_string())
            return std::nullopt;
        return parsed["id"].get<std::string>();
    }

    // Under the lock.
    void queue_line(std::string_view event, const std::string& id, std::string payload)
    {
        std::string key = std::string(event) + '\n' + id;
        auto& owned = m_streams[key];
        if (!owned)
            owned = std::make_unique<Stream>(Stream { key, id, {}, {}, 0 });
        Stream& stream = *owned;
        stream.payloads.push_back(std::move(payload));
        // References into a deque outlive pushes at its back and erasures
        // at its front, which is all the queue ever does.
        if (!m_pending.empty() && m_pending.back().lines > 0 && m_pending.back().stream == &stream) {
            ++m_pending.back().lines;
        } else {
            m_pending.push_back({ std::string(event), {}, &stream, 1 });
            stream.runs.push_back(&m_pending.back());
        }
        if (stream.payloads.size() <= LOG_LINES)
            return;
        stream.payloads.pop_front();
        ++stream.dropped;
        // An emptied run stays in the queue until delivery passes it.
        if (--stream.runs.front()->lines == 0)
            stream.runs.pop_front();
    }

    static void append(std::string& batch, std::string_view event, std::string_view payload)
    {
        if (batch.size() > 1)
            batch += ',';
        batch += '[';
        batch += nlohmann::json(event).dump();
        batch += ',';
        batch += payload;
        batch += ']';
    }

    // Main thread: sends what has gathered, up to one batch's size.
    void deliver()
    {
        std::string batch = "[";
        {
            std::lock_guard lock(m_mutex);
            while (!m_pending.empty() && batch.size() < MAX_BATCH_BYTES) {
                Pending& next = m_pending.front();
                if (!next.stream) {
                    append(batch, next.event, next.payload);
                    m_pending.pop_front();
                    continue;
                }
                // An emptied run: its stream may be gone.
                if (next.lines == 0) {
                    m_pending.pop_front();
                    continue;
                }
                Stream& stream = *next.stream;
                if (stream.dropped > 0) {
                    nlohmann::json note { { "id", stream.id }, { "kind", "skipped" }, { "count", stream.dropped } };
                    append(batch, next.event, note.dump());
                    stream.dropped = 0;
                }
                while (next.lines > 0 && batch.size() < MAX_BATCH_BYTES) {
                    append(batch, next.event, stream.payloads.front());
                    stream.payloads.pop_front();
                    --next.lines;
                }
                if (next.lines > 0)
                    break;
                stream.runs.pop_front();
                m_pending.pop_front();
                if (stream.runs.empty() && stream.dropped == 0)
                    m_streams.erase(stream.key);
            }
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
    // As many lines as a live view's log keeps.
    static constexpr size_t LOG_LINES = 10'000;

    Shell& m_shell;
    std::mutex m_mutex;
    std::deque<Pending> m_pending;
    std::unordered_map<std::string, std::unique_ptr<Stream>> m_streams;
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
