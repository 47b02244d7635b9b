/*
 * Supplies the main window's fixed settings and checks window labels one Unicode code point at a
 * time.
 */
#include "context/window_settings.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quoll::context {

WindowSettings main_window_settings()
{
    // Fields not set below keep the defaults of WindowSettings.
    WindowSettings main;
    main.label = std::string(MAIN_WINDOW_LABEL);
    main.url = "index.html";
    main.title = "Quoll";
    main.width = 1100;
    main.height = 720;
    main.min_width = 720;
    main.min_height = 480;
    main.visible = false;
    main.drag_drop_enabled = false;
    return main;
}

bool is_valid_window_label(std::string_view label)
{
    int32_t at = 0;
    const auto length = static_cast<int32_t>(label.size());
    while (at < length) {
        UChar32 c = 0;
        U8_NEXT(reinterpret_cast<const uint8_t*>(label.data()), at, length, c);
        // U8_NEXT yields a negative value for malformed UTF-8, so such a label is refused.
        if (c < 0)
            return false;
        if (c == '-' || c == '/' || c == ':' || c == '_')
            continue;
        if (!u_isalnum(c))
            return false;
    }
    return true;
}

}
