#pragma once

// Security requirements of an OpenAPI 3 or Swagger 2 document into a
// request's or folder's authentication. Only the kind of credential and
// where it goes are imported; every credential is left empty for the user
// to fill in.

#include "importers/document.h"
#include "importers/openapi_support_internal.h"
#include "model/auth.h"

#include <map>
#include <string>

namespace quoll::openapi {

// Scheme name to scheme object (a copy; references inside are not followed).
using SecuritySchemes = std::map<std::string, Document, std::less<>>;

enum class Mode {
    OpenApi3,
    Swagger2,
};

// "components" → "securitySchemes" (OpenAPI 3) or "securityDefinitions"
// (Swagger 2); none when that is not an object.
[[nodiscard]] SecuritySchemes security_schemes(const Document& document, Mode mode);

// Absent or not a list: inherit. An empty list: none. Otherwise the first
// scheme name of the first requirement decides; a requirement that names
// nothing, or a scheme that is missing or cannot be represented, inherits
// (with a warning for the latter two).
[[nodiscard]] model::Auth resolve_security(const Document* requirements, const SecuritySchemes& schemes,
    Warnings& warnings);

}
