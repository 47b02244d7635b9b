// The shell's plug-in commands that this program serves: what the front end
// asks of the window, the application, events, the clipboard, dialogs, the
// opener, paths and the process. A command the gate admits but no plug-in
// here serves is refused with "Command {} not found".

#include "commands/dialog_commands.h"
#include "desktop/desktop_services.h"
#include "desktop/shell.h"
#include "util/app_identity.h"
#include "util/error_code.h"

#include <gtk/gtk.h>

#include <cstdlib>

namespace quoll::desktop {

using Json = nlohmann::json;

// An absent key and a value of another type both give nullopt, so null or 5 reads like a missing
// argument.
static std::optional<std::string> text_argument(const Json& args, const char* key)
{
    auto found = args.find(key);
    if (found == args.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

static PluginAnswer missing(const std::string& command, const char* key)
{
    return PluginAnswer::failure("invalid args `" + std::string(key) + "` for command `" + command
        + "`: command " + command + " missing required key " + key);
}

// Nullopt means the command is not one of these, which handle_plugin turns into its "not found"
// answer; a known command that goes wrong returns a failure instead.
static std::optional<PluginAnswer> window_command(Shell& shell, const std::string& command, const Json& args)
{
    if (command == "show") {
        shell.show_window();
        return PluginAnswer::success();
    }
    // Destroying the widget raises no delete-event, so the page's close-requested listener is not
    // asked; a page that held a close can end the window this way. The window's destroy handler
    // then asks the main loop to quit.
    if (command == "destroy") {
        shell.destroy_window();
        return PluginAnswer::success();
    }
    if (command == "set_title") {
        auto title = text_argument(args, "value");
        if (!title)
            return missing(command, "value");
        shell.set_title(*title);
        return PluginAnswer::success();
    }
    if (command == "set_theme") {
        // An absent, null or non-string theme passes as nullopt, and the shell then goes back to
        // the system preference it saved before its first change.
        auto theme = text_argument(args, "theme");
        if (theme && *theme != "light" && *theme != "dark")
            return PluginAnswer::failure("unknown theme `" + *theme + "`: expected light, dark or null");
        shell.set_theme(theme);
        return PluginAnswer::success();
    }
    if (command == "title")
        return PluginAnswer::success(shell.title());
    if (command == "is_visible")
        return PluginAnswer::success(shell.is_visible());
    if (command == "theme")
        return PluginAnswer::success(shell.theme());
    return std::nullopt;
}

static std::optional<PluginAnswer> app_command(Shell& shell, const std::string& command)
{
    const auto& context = shell.context();
    if (command == "version" || command == "shell_version")
        return PluginAnswer::success(context.package.version.text());
    if (command == "name")
        return PluginAnswer::success(context.package.name);
    if (command == "identifier")
        return PluginAnswer::success(std::string(app_identity::APP_ID));
    return std::nullopt;
}

static std::optional<PluginAnswer> event_command(Shell& shell, const std::string& command, const Json& args)
{
    // Read up front but checked inside the branches, so an unknown command without an event is
    // still reported as not found.
    auto event = text_argument(args, "event");
    if (command == "listen" || command == "unlisten") {
        if (!event)
            return missing(command, "event");
        // The shell counts listeners by event name: after two listen calls, one unlisten still
        // leaves the event listened to. For the close-requested event, that count decides whether
        // closing the window is held for the page.
        if (command == "listen")
            shell.add_listener(*event);
        else
            shell.remove_listener(*event);
        return PluginAnswer::success();
    }
    if (command == "emit" || command == "emit_to") {
        if (!event)
            return missing(command, "event");
        auto payload = args.find("payload");
        // The payload is spliced into the batch as JSON text, so an absent one must become the
        // word null. Event "saved" with payload {"id":1} goes out as [["saved",{"id":1}]].
        shell.emit_to_page(*event, payload == args.end() ? "null" : payload->dump());
        return PluginAnswer::success();
    }
    return std::nullopt;
}

static std::optional<PluginAnswer> opener_command(Shell& shell, const std::string& command, const Json& args)
{
    if (command == "open_url") {
        auto url = text_argument(args, "url");
        if (!url)
            return missing(command, "url");
        auto with = text_argument(args, "with");
        std::vector<const context::CommandScope*> scopes;
        // The list holds one scope or none, since a null pointer must not reach the check. The
        // check comes before the opener is called, as in Shell::hand_to_opener for clicked links.
        if (const auto* scope = shell.context().permissions.global_scope("opener"))
            scopes.push_back(scope);
        if (auto refusal = context::refuse_open_url(scopes, *url, with))
            return PluginAnswer::failure(*refusal);
        if (auto opened = shell.services().opener->open_url(*url); !opened)
            return PluginAnswer::failure(opened.error().message(), util::error_code(opened.error()));
        return PluginAnswer::success();
    }
    if (command == "reveal_item_in_dir") {
        auto path = text_argument(args, "path");
        if (!path)
            return missing(command, "path");
        if (auto shown = shell.services().opener->reveal(*path); !shown)
            return PluginAnswer::failure(shown.error().message(), util::error_code(shown.error()));
        return PluginAnswer::success();
    }
    return std::nullopt;
}

static std::optional<PluginAnswer> path_command(const std::string& command, const Json& args)
{
    if (command != "resolve_directory")
        return std::nullopt;
    auto directory = text_argument(args, "directory");
    // An empty optional also differs from "home", so a missing directory is refused here too.
    if (directory != "home")
        return PluginAnswer::failure("unknown directory: only home is resolved");
    const char* home = g_get_home_dir();
    return PluginAnswer::success(std::string(home ? home : ""));
}

static std::optional<PluginAnswer> process_command(Shell& shell, const std::string& command, const Json& args)
{
    if (command == "exit") {
        // An absent or non-integer code leaves 0: 3 exits with 3, while "3" and 3.0 exit with 0.
        int code = 0;
        if (auto found = args.find("code"); found != args.end() && found->is_number_integer())
            code = found->get<int>();
        // This stores the status and asks the main loop to quit; Shell::run returns the status
        // after its exit steps.
        shell.request_exit(code, false);
        return PluginAnswer::success();
    }
    if (command == "restart") {
        // Shell::run runs the exit steps and gives up the instance lock before it executes the
        // program again with the original arguments, so the new process can claim the lock.
        shell.request_exit(0, true);
        return PluginAnswer::success();
    }
    return std::nullopt;
}

static std::optional<PluginAnswer> clipboard_command(const std::string& command, const Json& args)
{
    if (command != "write_text")
        return std::nullopt;
    auto text = text_argument(args, "text");
    if (!text)
        return missing(command, "text");
    // GTK copies the text, so the local string may end here.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text->data(), static_cast<int>(text->size()));
    return PluginAnswer::success();
}

// Malformed parts are skipped rather than refused: [{"name":"Data","extensions":["json",5]},7]
// gives one filter, Data with json. An entry without a name is kept with an empty one.
static std::vector<FileFilter> read_filters(const Json& args)
{
    std::vector<FileFilter> filters;
    auto found = args.find("filters");
    if (found == args.end() || !found->is_array())
        return filters;
    for (const auto& entry : *found) {
        if (!entry.is_object())
            continue;
        FileFilter filter { text_argument(entry, "name").value_or(""), {} };
        if (auto extensions = entry.find("extensions"); extensions != entry.end() && extensions->is_array()) {
            for (const auto& extension : *extensions) {
                if (extension.is_string())
                    filter.extensions.push_back(extension.get<std::string>());
            }
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

// True means the answer is taken care of, perhaps later. The reply comes by reference so that on
// false it is still whole and handle_plugin can answer with it.
static bool dialog_command(Shell& shell, const std::string& command, const Json& args, PluginReply& reply)
{
    if (command == "open" || command == "save") {
        ChooserRequest request;
        bool directory = args.value("directory", false);
        // Save wins over the directory flag, which matters only for open.
        request.kind = command == "save" ? ChooserRequest::Kind::Save
            : directory                  ? ChooserRequest::Kind::OpenFolder
                                         : ChooserRequest::Kind::OpenFile;
        request.multiple = args.value("multiple", false);
        request.title = text_argument(args, "title").value_or("");
        request.filters = read_filters(args);
        // For save, "/home/a/notes.txt" suggests notes.txt in /home/a, and a bare "notes.txt"
        // leaves the start folder unset. For open, the whole path is the start folder.
        if (auto default_path = text_argument(args, "defaultPath")) {
            std::filesystem::path path(*default_path);
            if (command == "save") {
                request.suggested_name = path.filename().string();
                if (path.has_parent_path())
                    request.start_folder = path.parent_path();
            } else {
                request.start_folder = path;
            }
        }
        // Worked out before the request is moved away. A save answers with one path even if
        // multiple was set.
        bool many = request.multiple && command == "open";
        // The callback owns the reply from here on, since the choice may come after this function
        // has returned.
        show_chooser(shell, std::move(request),
            [reply = std::move(reply), many](std::vector<std::string> locations) mutable {
                // Cancelling is a success without a value, not a failure. It also keeps
                // list.front() below from meeting an empty list.
                if (locations.empty())
                    return reply(PluginAnswer::success());
                Json list = Json::array();
                for (const auto& location : locations) {
                    // A place without a local path arrives as a URL. If one location cannot be
                    // turned into a path, the whole choice fails, and the return keeps the reply
                    // from being called twice.
                    auto path = commands::local_path(location);
                    if (!path)
                        return reply(PluginAnswer::failure(path.error()));
                    list.push_back(path->string());
                }
                // With many set, even a single choice goes back as an array, ["/a"]; otherwise it
                // is the plain string "/a".
                if (!many)
                    return reply(PluginAnswer::success(list.front()));
                reply(PluginAnswer::success(std::move(list)));
            });
        return true;
    }
    if (command == "message") {
        std::string text = text_argument(args, "message").value_or("");
        // The text is passed through "%s" so that a percent sign in the page's message is shown
        // and not read as a format.
        GtkWidget* dialog = gtk_message_dialog_new(shell.window() ? GTK_WINDOW(shell.window()) : nullptr,
            GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
        if (auto title = text_argument(args, "title"))
            gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
        // Runs a nested main loop until the user closes the dialog, so other events and page calls
        // can be handled before this returns. The page's call is answered only afterwards.
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        reply(PluginAnswer::success());
        return true;
    }
    return false;
}

// Called from on_script_message once the gate has admitted the call and the arguments have parsed
// as an object, so the handlers may look up keys directly.
void Shell::handle_plugin(const std::string& plugin, const std::string& command, const Json& args,
    PluginReply reply)
{
    // Most handlers fill this in at once and share the reply at the end. The dialog and updater
    // handlers take the reply themselves, and when they return true this function must not answer
    // again.
    std::optional<PluginAnswer> answer;
    if (plugin == "window")
        answer = window_command(*this, command, args);
    else if (plugin == "app")
        answer = app_command(*this, command);
    else if (plugin == "event")
        answer = event_command(*this, command, args);
    else if (plugin == "opener")
        answer = opener_command(*this, command, args);
    else if (plugin == "path")
        answer = path_command(command, args);
    else if (plugin == "process")
        answer = process_command(*this, command, args);
    else if (plugin == "clipboard-manager")
        answer = clipboard_command(command, args);
    else if (plugin == "dialog" && dialog_command(*this, command, args, reply))
        return;
    else if (plugin == "updater" && handle_updater(command, args, reply))
        return;
    // Reached without an answer for an unknown plug-in or command, and when the dialog or updater
    // handler returned false.
    if (!answer)
        answer = PluginAnswer::failure("Command " + command + " not found");
    reply(std::move(*answer));
}

}
