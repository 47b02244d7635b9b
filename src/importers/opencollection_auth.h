#pragma once

// The "auth" of an OpenCollection request block or folder as the request
// model's authentication. Schemes the model has no equivalent for become
// "no auth", and OAuth 2.0 options it cannot honour are named, in the report.

#include "importers/document.h"
#include "importers/import_report.h"
#include "model/auth.h"

#include <cstdint>
#include <string_view>

namespace quoll::opencollection {

// The redirect port when a collection names no callback URL, or one the
// loopback listener cannot serve: the port that listener uses by default.
constexpr uint16_t DEFAULT_REDIRECT_PORT = 8089;

// Null (and an absent value, given as a null pointer) is inherit; a text is
// the type itself with every other key empty; an object without a text
// "type" is none. `label` names the owner in warnings: the request's name, or
// "<folder>". Credentials are taken as written; reference keys stay empty.
[[nodiscard]] model::Auth auth_of(const importer::Document* auth, std::string_view label, importer::ImportReport& report);

}
