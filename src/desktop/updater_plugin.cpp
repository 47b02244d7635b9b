// The update service's plug-in commands: check, download (into memory,
// verified there), install (into the packaged application the program runs
// as), and both at once. Network and disk work runs on a blocking thread;
// the answer comes back through the reply.

#include "desktop/shell.h"
#include "updater/update_service.h"
#include "util/runtime.h"

#include <cstdlib>
#include <mutex>

namespace quoll::desktop {

namespace {

// What a check offered and a download fetched, between the page's calls.
struct UpdaterState {
    // Guards both fields below, since the commands run on blocking threads and may overlap.
    std::mutex mutex;
    // Empty before the first check and also after one that found no update; download_offer gives
    // the same answer for both.
    std::optional<updater::UpdateOffer> offer;
    // Set only after updater::download has succeeded. A finished check and a successful install
    // both empty it.
    std::optional<std::string> package;
};

}

// The state is built on the first call, which the language makes thread-safe, and every command
// shares the one object.
static UpdaterState& updater_state()
{
    static UpdaterState state;
    return state;
}

// The packaged application replaces itself: the file it was started from,
// which its launcher names in APPIMAGE. Anything else (a distribution's
// package, a build folder) is updated by whoever installed it.
static std::expected<std::filesystem::path, std::string> install_target()
{
    const char* image = std::getenv("APPIMAGE");
    // The null test has to come before the first character is read. An empty or relative value is
    // refused too, so the target never depends on the working directory.
    if (!image || image[0] != '/')
        return std::unexpected("updates install only into the packaged application, and this Quoll was not "
                               "started as one");
    std::error_code error;
    // With the error_code overload a failed lookup returns false instead of throwing, so a missing
    // file gets the same message as a folder.
    if (!std::filesystem::is_regular_file(image, error))
        return std::unexpected(std::string("the packaged application ") + image + " is not a file");
    return std::filesystem::path(image);
}

static std::expected<void, std::string> download_offer(const updater::PublicKey& key, const updater::Transport& transport,
    const updater::Progress& progress)
{
    std::optional<updater::UpdateOffer> offer;
    {
        // The offer is copied out so that the mutex is free during the transfer; holding it would
        // block a check until the download ended.
        std::lock_guard lock(updater_state().mutex);
        offer = updater_state().offer;
    }
    if (!offer)
        return std::unexpected("no update has been found to download; check for one first");
    auto package = updater::download(*offer, key, transport, progress);
    if (!package)
        return std::unexpected(package.error());
    // Locked again only to store the result. A failed download has already returned, which leaves
    // any earlier package in place.
    std::lock_guard lock(updater_state().mutex);
    updater_state().package = std::move(*package);
    return {};
}

static std::expected<void, std::string> install_package()
{
    // The target is settled first, so a program not started as the packaged application hears that
    // reason even when nothing was downloaded.
    auto target = install_target();
    if (!target)
        return std::unexpected(target.error());
    // Held through the whole install, because the package is read in place and a check finishing
    // meanwhile would reset it.
    std::lock_guard lock(updater_state().mutex);
    if (!updater_state().package)
        return std::unexpected("no verified update has been downloaded to install");
    if (auto installed = updater::install(*updater_state().package, *target); !installed)
        return std::unexpected(installed.error());
    // Reached only on success: after a failed install the package stays, and install can be called
    // again without a new download.
    updater_state().package.reset();
    return {};
}

// False means the command is not one of these four and reply was not used; true means an answer
// was given or will come from the task.
bool Shell::handle_updater(const std::string& command, const nlohmann::json& args, PluginReply& reply)
{
    if (command != "check" && command != "download" && command != "install" && command != "download_and_install")
        return false;
    if (!m_update_settings) {
        reply(PluginAnswer::failure("the update service is not registered"));
        return true;
    }
    auto settings = *m_update_settings;
    auto running = m_context.package.version;
    auto downgrades = args.value("allowDowngrades", false) ? updater::Downgrades::Allow : updater::Downgrades::Refuse;
    commands::EventSink* events = m_services.events;
    updater::Transport transport { m_update_roots };
    // The task works on copies of the settings and version. The reply is moved into it, so nothing
    // after this call may answer.
    runtime::spawn_blocking([command, settings, running, downgrades, events, transport, reply = std::move(reply)]() mutable {
        if (command == "check") {
            auto offer = updater::check(settings, running, downgrades, transport);
            if (!offer)
                return reply(PluginAnswer::failure(offer.error()));
            std::lock_guard lock(updater_state().mutex);
            updater_state().offer = *offer;
            // A package already stored came from an earlier offer, so it goes even when this check
            // finds nothing.
            updater_state().package.reset();
            // The outer level of offer is whether the check worked, the inner one whether it found
            // an update. No update is a success without data.
            if (!*offer)
                return reply(PluginAnswer::success());
            const auto& found = **offer;
            return reply(PluginAnswer::success({ { "version", found.version.text() },
                { "currentVersion", running.text() }, { "notes", found.notes ? nlohmann::json(*found.notes) : nullptr },
                { "date", found.date ? nlohmann::json(*found.date) : nullptr } }));
        }
        if (command == "download" || command == "download_and_install") {
            auto key = updater::read_public_key_setting(settings.pubkey);
            if (!key)
                return reply(PluginAnswer::failure(key.error()));
            // The result of emit is dropped on purpose: a progress event that fails to arrive does
            // not stop the download.
            updater::Progress progress = [events](uint64_t received, uint64_t total) {
                (void)events->emit("updater:progress",
                    nlohmann::json { { "received", received }, { "total", total } }.dump());
            };
            if (auto downloaded = download_offer(*key, transport, progress); !downloaded)
                return reply(PluginAnswer::failure(downloaded.error()));
            // download_and_install carries on to the install below, which a plain install reaches
            // directly.
            if (command == "download")
                return reply(PluginAnswer::success());
        }
        if (auto installed = install_package(); !installed)
            return reply(PluginAnswer::failure(installed.error()));
        reply(PluginAnswer::success());
    });
    return true;
}

}
