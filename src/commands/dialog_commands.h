#pragma once

// Moving data between the front end and files of the user's choosing
// through the desktop's native file dialogs. Neither command touches the
// workspace: the user names the file in the dialog.

#include "commands/services.h"
#include "model/command_records.h"

#include <expected>
#include <filesystem>
#include <string_view>
#include <optional>
#include <string>
#include <vector>

namespace quoll::commands {

// A location a file dialog answered with, as a local path: an absolute path
// as it is, a "file:" URL of this machine decoded, and "URL is not a valid
// path" for anything else.
[[nodiscard]] std::expected<std::filesystem::path, std::string> local_path(std::string_view location);

// One existing file chosen in an open dialog, with its whole content as
// UTF-8 text; null when the user cancels. A non-empty `extensions` (without
// dots) becomes one filter labelled `name`.
[[nodiscard]] std::expected<std::optional<model::PickedFile>, std::string> pick_text_file(const AppHandle& app,
    std::vector<std::string> extensions, std::string name);

// Writes a response body where the user chooses: the decoded `bodyBase64`
// when given (checked before any dialog is shown), else `body`; true when
// written, false when the user cancels. The suggested name has "/" and "\"
// replaced by "_".
[[nodiscard]] std::expected<bool, std::string> save_response(const AppHandle& app, std::string default_name,
    std::string body, std::optional<std::string> body_base64);

}
