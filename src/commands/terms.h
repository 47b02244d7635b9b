#pragma once

// The user's acceptance of the terms of use, tied to the version of the terms
// built into the program: an acceptance of any other version does not count,
// so a new version asks the user again. The shell loads it at set-up; two
// commands read and record it.
//
// Nothing here fails visibly: a file that cannot be read or parsed means "not
// accepted", and a file that cannot be written leaves the acceptance valid
// for the running process only.

#include "codec/record.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quoll::terms {

// The only version that counts as accepted, compared byte for byte.
inline constexpr std::string_view CURRENT_TERMS_VERSION = "2026-10-03";
inline constexpr std::string_view TERMS_FILE_NAME = "terms-acceptance.json";

// Keys are snake_case: the file predates the camelCase records.
struct Acceptance {
    std::string version;
    uint64_t accepted_at = 0; // whole seconds since the Unix epoch

    bool operator==(const Acceptance&) const = default;
};

// "terms-acceptance.json" in the application data folder; none without a
// base data folder.
[[nodiscard]] std::optional<std::filesystem::path> terms_path();

class Terms {
public:
    // Reads the acceptance at `path`; none when there is no path or the file
    // cannot be read or parsed. Keeps the path for later writes.
    [[nodiscard]] static Terms load(std::optional<std::filesystem::path> path);

    Terms(const Terms&) = delete;
    Terms& operator=(const Terms&) = delete;
    // For handing a freshly loaded record to its owner; not while it is shared.
    Terms(Terms&& other) noexcept;

    [[nodiscard]] bool is_accepted() const;
    // Holds an acceptance of the current version at `now_seconds`, then
    // writes it (two-space indented, no final line feed) through a temporary
    // file, creating the folder; write failures are ignored.
    void accept(uint64_t now_seconds);

private:
    Terms(std::optional<std::filesystem::path> path, std::optional<Acceptance> acceptance);

    // Never held together.
    mutable std::mutex m_path_mutex;
    std::optional<std::filesystem::path> m_path;
    mutable std::mutex m_acceptance_mutex;
    std::optional<Acceptance> m_acceptance;
};

}

template <>
struct quoll::codec::Record<quoll::terms::Acceptance> {
    using T = quoll::terms::Acceptance;
    static constexpr std::string_view name = "Acceptance";
    static constexpr auto fields = std::tuple {
        field("version", &T::version).required(),
        field("accepted_at", &T::accepted_at).required(),
    };
};
QUOLL_CODEC_DECLARE(quoll::terms::Acceptance);
