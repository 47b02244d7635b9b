#include "store/store_error.h"

#include "util/os_error.h"
#include "util/utf8.h"

#include <utility>

namespace quoll::store {

std::string display_path(const std::filesystem::path& path)
{
    return utf8::to_valid(path.native());
}

StoreError io_err(const std::filesystem::path& path, std::error_code error)
{
    return { StoreError::Code::Io, display_path(path), util::os_error_text(error) };
}

StoreError StoreError::yaml_parse(std::string path, std::string reader_message)
{
    return { Code::YamlParse, std::move(path), std::move(reader_message) };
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

StoreError StoreError::json(std::string writer_message)
{
    return { Code::Json, {}, std::move(writer_message) };
}

StoreError StoreError::audit_scan(std::string matcher_message)
{
    return { Code::AuditScan, {}, std::move(matcher_message) };
}

std::string StoreError::message() const
{
    switch (code) {
    case Code::Io:
        return "io error at '" + path + "': " + detail;
    case Code::YamlParse:
        return "failed to parse YAML at '" + path + "': " + detail;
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
    }
    std::unreachable();
}

}
