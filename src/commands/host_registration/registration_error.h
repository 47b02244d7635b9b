#pragma once

// Why the server entry could not be written into an AI host's configuration
// file. Every failure leaves the file as it was.

#include <string>

namespace quoll::host_registration {

struct RegistrationError {
    enum class Code {
        NotOffered,       // detail: the host as asked for
        Unreadable,       // path, detail: the system's text
        InvalidJson,      // path, detail: the reader's message
        NotAnObject,      // path
        BackupFailed,     // detail: the system's text
        FolderNotCreated, // detail: the system's text
        WriteFailed,      // detail: the system's text
    };

    Code code;
    std::string path;
    std::string detail;

    [[nodiscard]] std::string message() const;
};

}
