/*
 * Runs one import: both folders pass the guard, then the importer works with a callback that goes
 * through a throttle to the event sink. The throttle is a local that the callback borrows, so
 * progress can be reported only while the import call runs.
 */
#include "commands/import_commands.h"

#include "codec/codec.h"
#include "commands/import_progress_internal.h"
#include "importers/import_file.h"
#include "vars/secret_access.h"

namespace quoll::commands {

ImportProgressThrottle::ImportProgressThrottle(EventSink& events, std::string path, Now now)
    : m_events(events)
    , m_path(std::move(path))
    , m_now(std::move(now))
{
}

void ImportProgressThrottle::operator()(uint64_t done, uint64_t total)
{
    auto now = m_now();
    // The gap is cut to whole milliseconds: 49.9 ms counts as 49 and is dropped, 50.0 ms is sent.
    if (done != total && m_last_sent
        && std::chrono::floor<std::chrono::milliseconds>(now - *m_last_sent) < IMPORT_PROGRESS_INTERVAL)
        return;
    // Dropped calls leave the time alone, so calls 30 ms apart send at 0, 60 and 120.
    m_last_sent = now;
    importer::ImportProgress payload { m_path, done, total };
    // The import goes on whether or not the window heard of it.
    (void)m_events.emit(importer::IMPORT_PROGRESS_EVENT, codec::to_json_compact(payload));
}

std::expected<importer::ImportOutcome, importer::ImportError> import_file_auto(const AppHandle& app,
    workspace::WorkspaceGuard& guard, std::string workspace_root, std::string target_dir, std::string file_path)
{
    auto root = guard.ensure_inside(workspace_root);
    if (!root)
        return std::unexpected(importer::ImportError::from_store(root.error()));
    auto target = guard.ensure_inside(target_dir);
    if (!target)
        return std::unexpected(importer::ImportError::from_store(target.error()));

    // Copies the path here, before it is moved into the importer's request below.
    ImportProgressThrottle throttle(app.events, file_path);
    importer::Progress progress = [&throttle](uint64_t done, uint64_t total) { throttle(done, total); };
    return importer::import_file({ *root, *target, std::move(file_path) }, progress, secrets::store_access());
}

}
