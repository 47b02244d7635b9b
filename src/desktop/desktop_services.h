#pragma once

// The desktop services behind the application handle: events to the page,
// the system's opener, native file dialogs.

#include "commands/services.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoll::desktop {

class Shell;

[[nodiscard]] std::unique_ptr<commands::EventSink> make_page_events(Shell& shell);
[[nodiscard]] std::unique_ptr<commands::Opener> make_gio_opener();
[[nodiscard]] std::unique_ptr<commands::Dialogs> make_native_dialogs(Shell& shell);

struct FileFilter {
    std::string name;
    // Without the leading dot.
    std::vector<std::string> extensions;
};

struct ChooserRequest {
    enum class Kind {
        OpenFile,
        OpenFolder,
        Save,
    };
    Kind kind = Kind::OpenFile;
    bool multiple = false;
    std::string title;
    std::vector<FileFilter> filters;
    std::string suggested_name;
    std::optional<std::filesystem::path> start_folder;
};

// Shows a native chooser over the window; GUI thread only. `chosen` is
// called on the GUI thread with the chosen locations, each a local path or,
// for a place that has none, its URL; empty when cancelled.
void show_chooser(Shell& shell, ChooserRequest request, std::move_only_function<void(std::vector<std::string>)> chosen);

}
