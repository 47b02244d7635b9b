/*
 * Assembles the record the shell starts with and draws its icon at compile time. The threaded
 * entry point starts a thread with a fixed stack size, which calls the plain builder and leaves
 * either the record or an error text in a job shared with the waiting caller. The asset table is
 * only pointed to, so it has to outlive the record.
 */
#include "context/app_context.h"

#include "context/update_settings.h"
#include "util/app_identity.h"

#include <pthread.h>

#include <array>
#include <cassert>
#include <cstring>
#include <optional>

namespace quoll::context {

static constexpr uint32_t ICON_SIZE = 32;

// Draws the icon once, at compile time.
static constexpr std::array<uint8_t, ICON_SIZE * ICON_SIZE * 4> make_icon()
{
    // Zeroed pixels are fully transparent, so skipping a pixel leaves it clear.
    std::array<uint8_t, ICON_SIZE * ICON_SIZE * 4> pixels {};
    constexpr int RADIUS = 7;
    constexpr int SIZE = ICON_SIZE;
    // Squared distance outside the rounded square's corner arcs.
    auto corner_excess = [](int x, int y) {
        // Clamps to the nearest arc centre: x = 0 gives 7, x = 31 gives 24, and x = 16 stays 16.
        // At (0, 0) the result is 49 + 49 - 49 = 49, well outside; at (16, 16) it is -49.
        int cx = x < RADIUS ? RADIUS : x >= SIZE - RADIUS ? SIZE - 1 - RADIUS : x;
        int cy = y < RADIUS ? RADIUS : y >= SIZE - RADIUS ? SIZE - 1 - RADIUS : y;
        int dx = x - cx;
        int dy = y - cy;
        return dx * dx + dy * dy - RADIUS * RADIUS;
    };
    for (int y = 0; y < SIZE; ++y) {
        for (int x = 0; x < SIZE; ++x) {
            uint8_t* p = &pixels[(y * SIZE + x) * 4];
            int excess = corner_excess(x, y);
            if (excess > RADIUS) {
                continue; // transparent corner
            }
            // On a straight side, (0, 16) gives 0 and is outline, while (1, 16) gives 36 - 49 =
            // -13 and is filled.
            bool edge = excess > -RADIUS || x == 0 || y == 0 || x == SIZE - 1 || y == SIZE - 1;
            if (edge) {
                // The faint outline.
                p[0] = p[1] = p[2] = 0x80;
                p[3] = 0x40;
                continue;
            }
            // Only alpha is set, so the colour stays black unless the mark overwrites it.
            p[3] = 0xFF;
            // The mark, three pixels in from the edges: a ring with a tail
            // towards the lower right.
            int dx = 2 * x - (SIZE - 1);
            // Doubled coordinates keep the centre, 15.5, in whole numbers. The ring's limits of 14
            // and 22 therefore mean radii of 7 to 11 pixels: (25, 16) gives 19 and 1, so 362,
            // which lies between 196 and 484.
            int dy = 2 * y - (SIZE - 1);
            int d2 = dx * dx + dy * dy;
            bool ring = d2 >= 14 * 14 && d2 <= 22 * 22;
            // A diagonal band three pixels wide: (19, 18) belongs to it, (20, 18) does not.
            bool tail = x >= 18 && x <= 28 && y >= 18 && y <= 28 && (x - y <= 1 && y - x <= 1);
            if (ring || tail) {
                p[0] = 0x1F;
                p[1] = 0xB5;
                p[2] = 0xA8;
            }
        }
    }
    return pixels;
}

static constexpr auto ICON_PIXELS = make_icon();

WindowIcon default_window_icon()
{
    // The span views static data, so copies of the icon stay valid for the whole run.
    return { ICON_PIXELS, ICON_SIZE, ICON_SIZE };
}

AppContext build_app_context(const AssetTable& assets)
{
    ShellSettings settings;
    settings.app_name = std::string(PRODUCT_NAME);
    settings.app_version = std::string(APP_VERSION);
    settings.app_id = std::string(app_identity::APP_ID);
    settings.windows.push_back(main_window_settings());
    settings.security = program_security_settings();
    settings.plugin_settings = nlohmann::ordered_json::object();
    settings.plugin_settings["updater"] = program_update_settings_json();

    // The result is dereferenced just below, so APP_VERSION has to keep a form that parse_version
    // accepts.
    auto version = parse_version(APP_VERSION);
    assert(version && "the application's version parses");
    PackageIdentity package { settings.app_name, std::move(*version), "you",
        "A local API client for the Linux desktop.", "quoll" };

    // The package copied the name earlier, so moving the settings here is fine.
    return AppContext { std::move(settings), std::move(package), default_window_icon(),
        WindowPermissions::program_grant(), &assets };
}

namespace {

struct ThreadJob {
    const AssetTable* assets = nullptr;
    std::optional<AppContext> built;
    std::string failure;
};

}

static void* build_on_thread(void* opaque)
{
    auto* job = static_cast<ThreadJob*>(opaque);
    try {
        job->built = build_app_context(*job->assets);
    } catch (const std::exception& error) {
        // An exception leaving a thread's start routine would end the process, so its text is
        // carried back instead.
        job->failure = error.what();
    }
    return nullptr;
}

std::expected<AppContext, ContextError> build_on_context_thread(const AssetTable& assets)
{
    // Lives on this stack frame; the join below keeps it valid while the thread uses it.
    ThreadJob job { &assets, std::nullopt, {} };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, CONTEXT_THREAD_STACK);
    pthread_t thread;
    // pthread_create returns the error number itself rather than setting errno.
    int error = pthread_create(&thread, &attributes, &build_on_thread, &job);
    pthread_attr_destroy(&attributes);
    if (error != 0)
        return std::unexpected(ContextError { ContextError::Code::ThreadNotCreated, std::strerror(error) });
    // After the join the job's fields can be read without a lock.
    pthread_join(thread, nullptr);
    if (!job.built)
        return std::unexpected(ContextError { ContextError::Code::BuildFailed, job.failure });
    return std::move(*job.built);
}

}
