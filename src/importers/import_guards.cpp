#include "importers/import_guards.h"

#include "importers/import_folders_internal.h"
#include "store/ops/environment_ops.h"
#include "store/ops/names.h"

#include <string>
#include <system_error>
#include <type_traits>
#include <variant>

namespace quoll::importer {

void protect_credentials(model::Auth& auth, const store::SecretAccess& access)
{
    auto protect = [&](const std::string& credential, bool& secret) {
        // A template such as "{{token}}" is filled in from variables when the
        // request is resolved; it is no secret of its own and stays readable.
        secret = !credential.empty() && !access.has_var_token(credential);
    };
    std::visit(
        [&](auto& scheme) {
            using Scheme = std::decay_t<decltype(scheme)>;
            if constexpr (std::is_same_v<Scheme, model::BearerAuth>)
                protect(scheme.token, scheme.secret);
            else if constexpr (std::is_same_v<Scheme, model::BasicAuth> || std::is_same_v<Scheme, model::DigestAuth>)
                protect(scheme.password, scheme.secret);
            else if constexpr (std::is_same_v<Scheme, model::ApiKeyAuth>)
                protect(scheme.value, scheme.secret);
            else if constexpr (std::is_same_v<Scheme, model::OAuth2Auth>)
                protect(scheme.client_secret, scheme.secret);
            else if constexpr (std::is_same_v<Scheme, model::SigV4Auth>)
                protect(scheme.secret_key, scheme.secret);
        },
        auth);
}

std::expected<std::string, ImportError> free_environment_name(const std::filesystem::path& root, const std::string& name)
{
    std::string candidate = name;
    for (uint32_t number = 2; is_occupied(store::environment_file(root, candidate)); ++number) {
        if (number > store::MAX_NAME_TRIES)
            return std::unexpected(ImportError::from_store(
                store::no_free_name(store::environments_dir(root), store::environment_file(root, name).filename().native())));
        candidate = name + " (" + std::to_string(number) + ")";
    }
    return candidate;
}

// Sending a request with a file body or a file part uploads that file from
// this computer, so a path that came with someone else's collection is named
// in the report for the user to check before the first send.
void warn_about_local_files(const model::RequestBody& body, std::string_view request_name, ImportReport& report)
{
    auto warn = [&](const std::string& path) {
        if (path.empty())
            return;
        report.warnings.push_back("request '" + std::string(request_name) + "': the local file '" + path
            + "' is uploaded when the request is sent — check it before sending");
    };
    if (const auto* file = std::get_if<model::FileBody>(&body))
        warn(file->path);
    if (const auto* multipart = std::get_if<model::MultipartBody>(&body))
        for (const auto& field : multipart->fields)
            if (const auto* part = std::get_if<model::MultipartFile>(&field))
                warn(part->path);
}

}
