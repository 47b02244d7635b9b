#pragma once

// What every importer does with the parts of an imported document that could
// hurt the user who imports it: credentials go to the secret store instead of
// the workspace files, an environment that is already there is never
// replaced, and local files that a request would upload are named in the
// report.

#include "importers/import_error.h"
#include "importers/import_report.h"
#include "model/auth.h"
#include "model/request_body.h"
#include "store/secrets/secret_access.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quoll::importer {

// Marks an imported credential as a secret when it holds a value that is not
// a variable template, so the store moves it into the secret store instead of
// writing it into the workspace file in the clear.
void protect_credentials(model::Auth& auth, const store::SecretAccess& access);

// The first of "<name>", "<name> (2)", … whose environment file in the
// workspace root is free, so that an import never replaces an environment
// (and the secrets only it referred to) that is already there. A Store
// store::no_free_name error when store::MAX_NAME_TRIES names are all taken.
[[nodiscard]] std::expected<std::string, ImportError> free_environment_name(const std::filesystem::path& root,
    const std::string& name);

// One warning for each local file the body uploads when the request is sent
// (a file body, the file parts of a multipart body); empty paths are skipped.
void warn_about_local_files(const model::RequestBody& body, std::string_view request_name, ImportReport& report);

}
