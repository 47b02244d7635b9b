#pragma once

#include <optional>
#include <span>
#include <string>

namespace quoll::cli {

// Offers the whole process argument list (program name first) to the command
// line. When the first argument is a command word, the command runs to its end
// and its exit status comes back; otherwise nothing does and the desktop
// application should start. Never initialises GTK or needs a display.
[[nodiscard]] std::optional<int> try_run(std::span<const std::string> arguments);

}
