#pragma once

#include "url/url.h"

#include <string_view>

namespace quoll::url {

// The basic URL parser run on an existing URL from the path start state with
// a state override, as the pathname setter does. The path is cleared first.
void reparse_path(Url& url, std::string_view input);

}
