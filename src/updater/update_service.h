#pragma once

// The update service: asks the feed for the newest version, decides whether
// it is an update, downloads the package into memory, verifies both of its
// signatures there, and only then replaces the target by an atomic rename.
// The feed is reached over https alone, trusting the system's roots, with
// the time and size of every transfer capped.

#include "context/semver.h"
#include "context/update_settings.h"
#include "updater/minisign.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quoll::updater {

// The largest manifest read: a few platforms' entries with notes.
inline constexpr uint64_t MAX_MANIFEST_BYTES = 1024 * 1024;
// The largest package downloaded: the packaged application with room to
// grow; it is held in memory until both signatures verify.
inline constexpr uint64_t MAX_PACKAGE_BYTES = 512ull * 1024 * 1024;
// A manifest is small: a feed that takes longer is not answering.
inline constexpr std::chrono::seconds MANIFEST_TIME_LIMIT { 60 };
// A package of the largest size over a slow line.
inline constexpr std::chrono::minutes PACKAGE_TIME_LIMIT { 30 };

struct Transport {
    // Roots to trust instead of the system's; only tests set it.
    std::optional<std::filesystem::path> roots_file;
};

struct UpdateOffer {
    context::Version version;
    std::optional<std::string> notes;
    std::optional<std::string> date;
    std::string url;
    // The minisign signature file.
    std::string signature;
};

enum class Downgrades {
    Refuse,
    Allow,
};

// The names the manifest's "platforms" may list this system under, most
// specific first.
[[nodiscard]] std::vector<std::string> platform_targets();

// Reads a manifest ("version" or "name", optional "notes" and "pub_date",
// and "url" and "signature" directly or under "platforms"/<target>).
[[nodiscard]] std::expected<UpdateOffer, std::string> read_manifest(const nlohmann::json& manifest,
    std::span<const std::string> targets);

// An update is a greater version; with downgrades allowed, any other one.
[[nodiscard]] bool is_update(const context::Version& running, const context::Version& offered, Downgrades downgrades);

// Asks the endpoints in turn until one answers; 204 means no update.
[[nodiscard]] std::expected<std::optional<UpdateOffer>, std::string> check(const context::UpdateSettings& settings,
    const context::Version& running, Downgrades downgrades, const Transport& transport);

// Called with the bytes received so far and the announced total (0 when unknown).
using Progress = std::function<void(uint64_t received, uint64_t total)>;

// The package, verified against `key` in memory.
[[nodiscard]] std::expected<std::string, std::string> download(const UpdateOffer& offer, const PublicKey& key,
    const Transport& transport, Progress progress = {});

// Replaces `target` by `package` through a temporary file beside it and one
// rename; the target keeps its permission bits.
[[nodiscard]] std::expected<void, std::string> install(std::string_view package, const std::filesystem::path& target);

}
