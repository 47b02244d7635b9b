#include "vars/value_scripts.h"

#include "util/white_space.h"

namespace quoll::vars {

ValueScripts ValueScripts::trusting_nothing()
{
    return ValueScripts {
        .is_trusted = [](std::string_view script) { return white_space::is_blank(script); },
        .evaluate = [](const std::string&, const VarMap&, uint64_t) -> std::expected<std::string, std::string> {
            // Only blank expressions get here; JavaScript evaluates them to
            // undefined, which reads as the empty text.
            return std::string();
        },
    };
}

}
