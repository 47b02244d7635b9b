#pragma once

// The windows the shell creates at start: one, labelled "main", that holds the
// whole front end. Lengths are logical pixels; the window system scales them.

#include <optional>
#include <string>
#include <string_view>

namespace quoll::context {

struct WindowSettings {
    std::string label;
    // A path inside the embedded front-end files.
    std::string url;
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    // Off: created hidden, so the user never sees an unstyled page; the
    // entry page shows the window once it has applied the saved theme.
    bool visible = true;
    // Off: files dropped on the window are the page's business; the shell
    // neither takes them nor lets the drop replace the page.
    bool drag_drop_enabled = true;
    bool resizable = true;
    bool focus = true;
    bool decorations = true;
    bool zoom_hotkeys_enabled = false;
};

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";

// The window "main": "Quoll", 1100 × 720, at least 720 × 480, hidden at
// creation, without the shell's drag-and-drop handling.
[[nodiscard]] WindowSettings main_window_settings();

// Letters and digits (Unicode) and "-", "/", ":", "_"; anything else is
// refused with the window layer's sentence.
[[nodiscard]] bool is_valid_window_label(std::string_view label);
inline constexpr std::string_view INVALID_WINDOW_LABEL_TEXT
    = "Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.";

}
