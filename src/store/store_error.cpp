/*
 * Builds the store's error values and turns them into the text the user reads. Most factories fill
 * the shared `path` and `detail` fields by position, and message() chooses by code which of them
 * to print, so a factory and its case there must agree on what each field holds. Errors from the
 * YAML reader and the secret store are kept whole in `read` and `secret` and worded by their own
 * message().
 */
#include "store/store_error.h"

#include "util/os_error.h"
#include "util/utf8.h"

#include <utility>

namespace quoll::store {

std::string display_path(const std::filesystem::path& path)
{
    return utf8::to_valid(path.native());
}

StoreError io_error(const std::filesystem::path& path, std::error_code error)
{
    return { StoreError::Code::Io, display_path(path), util::os_error_text(error) };
}

StoreError StoreError::yaml_parse(std::string path, codec::ReadError error)
{
    StoreError out { Code::YamlParse, std::move(path), {} };
    out.read = std::move(error);
    return out;
}

StoreError StoreError::yaml_write(std::string writer_message)
{
    return { Code::YamlWrite, {}, std::move(writer_message) };
}

StoreError StoreError::not_workspace(const std::filesystem::path& folder)
{
    return { Code::NotWorkspace, display_path(folder), {} };
}

StoreError StoreError::message_text(std::string text)
{
    return { Code::Message, {}, std::move(text) };
}

StoreError StoreError::no_workspace_open()
{
    return { Code::NoWorkspaceOpen, {}, {} };
}

StoreError StoreError::outside_workspace()
{
    return { Code::OutsideWorkspace, {}, {} };
}

StoreError StoreError::from_secret(secrets::SecretError error)
{
    StoreError out { Code::Secret, {}, {} };
    out.secret = std::move(error);
    return out;
}

std::expected<void, StoreError> as_store_error(std::expected<void, secrets::SecretError> result)
{
    // Only the failure changes type; a success carries no value to convert.
    if (!result)
        return std::unexpected(StoreError::from_secret(std::move(result.error())));
    return {};
}

StoreError StoreError::json(std::string writer_message)
{
    return { Code::Json, {}, std::move(writer_message) };
}

StoreError StoreError::audit_scan(std::string matcher_message)
{
    return { Code::AuditScan, {}, std::move(matcher_message) };
}

// `path` carries the workspace root and `detail` the words typed, the reverse of the parameter
// order, because message() reads them that way.
StoreError StoreError::request_not_found(std::string argument, std::string root)
{
    return { Code::RequestNotFound, std::move(root), std::move(argument) };
}

StoreError StoreError::request_ambiguous(std::string argument, std::vector<std::string> names)
{
    StoreError out { Code::RequestAmbiguous, {}, std::move(argument) };
    out.matches = std::move(names);
    return out;
}

std::string StoreError::message() const
{
    switch (code) {
    case Code::Io:
        return "io error at '" + path + "': " + detail;
    case Code::YamlParse:
        return "failed to parse YAML at '" + path + "': " + read.message();
    case Code::YamlWrite:
        return "failed to serialize YAML: " + detail;
    case Code::NotWorkspace:
        return "not a workspace (no quoll.workspace.yaml): " + path;
    case Code::Message:
        return detail;
    case Code::NoWorkspaceOpen:
        return "no workspace is open";
    case Code::OutsideWorkspace:
        return "path is outside the open workspace";
    case Code::Secret:
        return secret.message();
    case Code::Json:
        return "json error: " + detail;
    case Code::AuditScan:
        return "variable audit scan error: " + detail;
    case Code::RequestNotFound:
        return "no request matching `" + detail + "` in " + path;
    // The separator is added only once `names` has text, so none leads the list: matches "Login"
    // and "Logout" become "Login, Logout".
    case Code::RequestAmbiguous: {
        std::string names;
        for (const auto& name : matches)
            names += (names.empty() ? "" : ", ") + name;
        return "`" + detail + "` is ambiguous \u2014 matches: " + names;
    }
    }
    // The switch has no default, so each code has to return above. Getting here is undefined
    // behaviour, which means a new Code needs its own case.
    std::unreachable();
}

}
