/*
 * Passes the engine's question straight to the model's rule.
 */
#include "engine/textual.h"

#include "model/textual.h"

namespace quoll::engine {

bool looks_textual(std::optional<std::string_view> content_type)
{
    return model::looks_textual(content_type);
}

}
