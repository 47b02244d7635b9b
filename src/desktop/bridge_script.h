#pragma once

// The script the shell puts at the start of each of its own pages: the
// front end's only way to call commands and hear events.

#include <string>
#include <string_view>

namespace quoll::desktop {

// Name of the script-message handler the bridge posts to.
inline constexpr std::string_view MESSAGE_HANDLER = "quoll";
// The global function the shell calls to deliver events: one argument, the
// JSON text of an array of [event name, payload] pairs.
inline constexpr std::string_view EVENT_ENTRY = "__QUOLL_EVENT__";
// The event the page hears when the user asks to close the window while the
// page listens for it; the page then destroys the window or keeps it.
inline constexpr std::string_view CLOSE_REQUESTED_EVENT = "window:close-requested";

// The bridge with `key` sealed in its closure: `window.__QUOLL__` offers
// invoke(command, args) → Promise of the result (rejected with the error
// text) and listen(event, handler) → Promise of an unlisten function.
[[nodiscard]] std::string bridge_script(std::string_view key);

// A fresh per-process key: 32 hexadecimal digits from the system's random source.
[[nodiscard]] std::string make_bridge_key();

}
