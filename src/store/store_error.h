#pragma once

#include "codec/read_error.h"
#include "store/secrets/secret_error.h"

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace quoll::store {

// The failure of every workspace operation; `message()` is the sentence the
// user sees, and what crosses the command boundary as a JSON string.
struct StoreError {
    enum class Code {
        Io,               // path, operating-system error
        YamlParse,        // path, the reader's error whole
        YamlWrite,        // writer message
        NotWorkspace,     // folder
        Message,          // text shown as is
        NoWorkspaceOpen,
        OutsideWorkspace,
        Secret,           // the secret store's error, whole
        Json,             // JSON writer message
        AuditScan,        // matcher message
        RequestNotFound,  // the words typed (detail), the workspace root (path)
        RequestAmbiguous, // the words typed (detail), the names they match
    };

    Code code;
    std::string path;   // Io, YamlParse, NotWorkspace
    std::string detail; // the inner message of Io, YamlWrite, Message, Json, AuditScan
    secrets::SecretError secret { secrets::SecretError::Code::Unavailable, {} };
    std::vector<std::string> matches; // RequestAmbiguous, in tree order
    codec::ReadError read { codec::ReadError::Code::Syntax, {}, {}, {} }; // YamlParse

    static StoreError yaml_parse(std::string path, codec::ReadError error);
    static StoreError yaml_write(std::string writer_message);
    static StoreError not_workspace(const std::filesystem::path& folder);
    static StoreError message_text(std::string text);
    static StoreError no_workspace_open();
    static StoreError outside_workspace();
    static StoreError from_secret(secrets::SecretError error);
    static StoreError json(std::string writer_message);
    static StoreError audit_scan(std::string matcher_message);
    static StoreError request_not_found(std::string argument, std::string root);
    static StoreError request_ambiguous(std::string argument, std::vector<std::string> names);

    std::string message() const;
};

// A file-system failure at `path`, shown with the path as the caller gave it
// (bytes that are not UTF-8 replaced) and the system's own text.
[[nodiscard]] StoreError io_error(const std::filesystem::path& path, std::error_code error);

// The path as text for messages and results, invalid UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string display_path(const std::filesystem::path& path);

// A secret step's outcome as the store reports it.
[[nodiscard]] std::expected<void, StoreError> as_store_error(std::expected<void, secrets::SecretError> result);

}
