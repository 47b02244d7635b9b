/*
 * Keeps a request's saved examples in a file beside it. The request's path gives the examples
 * path, place_of opens the folder within its workspace, and the file is then read, written or
 * removed through that folder; only a move renames by path. Single edits go through update_file,
 * which holds the file's lock from load to write, while plain loads take no lock. An empty list is
 * stored as no file at all.
 */
#include "store/files/examples_file.h"

#include "codec/codec.h"
#include "model/redaction.h"
#include "store/files/confined_folder.h"
#include "store/files/file_locks_internal.h"
#include "store/scan/scan_cache.h"
#include "store/files/stored_request.h"
#include "store/files/yaml_file.h"
#include "util/atomic_file.h"
#include "util/utf8.h"

#include <algorithm>

namespace quoll::store {

static std::string examples_stem(const std::filesystem::path& request_file)
{
    std::string name = request_file.filename().native();
    if (name.empty() || !utf8::is_valid(name))
        return {};
    // Only the request suffix is cut off; a name without it is kept whole before the examples
    // suffix is added.
    if (name.ends_with(REQUEST_FILE_SUFFIX))
        name.resize(name.size() - REQUEST_FILE_SUFFIX.size());
    return name;
}

std::filesystem::path examples_file_for(const std::filesystem::path& request_file)
{
    return request_file.parent_path() / (examples_stem(request_file) + std::string(EXAMPLES_FILE_SUFFIX));
}

// The folder of the examples file, opened from its workspace's root without
// following a link out of it, and the file's name there.
struct ExamplesPlace {
    // Owns an open descriptor, so a place can be moved but not copied.
    ConfinedFolder folder;
    std::string name;
    // The whole path, for error messages; access goes through folder and name.
    std::filesystem::path file;
};

// Nothing when the folder does not exist: there is then no file to read or
// remove either. Writes create the missing folders.
static std::expected<std::optional<ExamplesPlace>, StoreError> place_of(const std::filesystem::path& file,
    MissingFolders missing)
{
    // A bare file name has an empty parent path, so the current folder is named explicitly.
    std::filesystem::path folder_path = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    std::error_code absent;
    // Answered before the open, which would report a missing folder as an error instead of as no
    // file.
    if (missing == MissingFolders::Fail && !std::filesystem::exists(folder_path, absent))
        return std::nullopt;
    auto folder = ConfinedFolder::open(enclosing_workspace(folder_path), folder_path, missing);
    if (!folder)
        return std::unexpected(folder.error());
    return ExamplesPlace { std::move(*folder), file.filename().native(), file };
}

// "Nothing can be found at the path", not even a link.
static bool is_absent(const std::filesystem::path& path)
{
    std::error_code error;
    // symlink_status does not follow a link, so a dangling link counts as present and is still
    // moved along with its request.
    return !std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// The file's text; nothing when there is no file.
static std::expected<std::optional<std::string>, StoreError> read_examples_text(const ExamplesPlace& place)
{
    auto text = place.folder.read(place.name, WORKSPACE_FILE_MAX_BYTES);
    if (!text)
        return std::unexpected(text.error());
    // Checked at this one point so that the loads and the copy alike refuse text that is not
    // UTF-8.
    if (*text && !utf8::is_valid(**text))
        return std::unexpected(io_error(place.file, std::make_error_code(std::errc::illegal_byte_sequence)));
    return text;
}

static std::expected<std::vector<model::Example>, StoreError> load_file(const ExamplesPlace& place)
{
    auto text = read_examples_text(place);
    if (!text)
        return std::unexpected(text.error());
    // The outer value tells failure from success and the inner one tells whether a file exists. No
    // file simply means no examples yet.
    if (!*text)
        return std::vector<model::Example> {};
    auto parsed = parse_yaml<ExamplesFile>(place.file, **text);
    if (!parsed)
        return std::unexpected(parsed.error());
    return std::move(parsed->examples);
}

// The caller holds the file's lock.
static std::expected<void, StoreError> write_file(const ExamplesPlace& place, std::vector<model::Example> examples)
{
    // remove accepts a file that is already gone, so deleting from a request that has no examples
    // succeeds.
    if (examples.empty())
        return place.folder.remove(place.name);
    std::string text;
    try {
        // An exception from the encoder is turned into a StoreError here, so callers have one kind
        // of failure to handle.
        text = codec::to_yaml(ExamplesFile { std::move(examples) });
    } catch (const std::exception& error) {
        return std::unexpected(StoreError::yaml_write(error.what()));
    }
    return place.folder.write(place.name, text);
}

// Load, change, write back, all under the file's lock; a failed load writes
// nothing.
template <class Change>
static std::expected<void, StoreError> update_file(const std::filesystem::path& request_file, Change&& change)
{
    std::filesystem::path file = examples_file_for(request_file);
    // Held until the function returns. Without it two saves could load the same list, and the
    // later write would drop the other's example.
    auto lock = lock_file(file);
    auto place = place_of(file, MissingFolders::Create);
    if (!place)
        return std::unexpected(place.error());
    auto examples = load_file(**place);
    if (!examples)
        return std::unexpected(examples.error());
    // The change edits the list in place and reports nothing back, so the list is written even
    // when it stayed the same.
    change(*examples);
    return write_file(**place, std::move(*examples));
}

std::expected<std::vector<model::Example>, StoreError> load_examples(const std::filesystem::path& request_file)
{
    // No lock is needed to read: write replaces the file atomically, so a reader gets either the
    // old text or the new.
    auto place = place_of(examples_file_for(request_file), MissingFolders::Fail);
    if (!place)
        return std::unexpected(place.error());
    if (!*place)
        return std::vector<model::Example> {};
    return load_file(**place);
}

std::vector<model::ExampleMeta> load_example_metas(const std::filesystem::path& request_file)
{
    auto place = place_of(examples_file_for(request_file), MissingFolders::Fail);
    // Unlike load_examples, this turns each failure into an empty list, so a caller cannot tell an
    // unreadable file from a missing one.
    if (!place || !*place)
        return {};
    auto text = read_examples_text(**place);
    if (!text || !*text)
        return {};
    auto parsed = parse_yaml<ExamplesFileMeta>((*place)->file, **text);
    if (!parsed)
        return {};
    return std::move(parsed->examples);
}

std::expected<void, StoreError> save_example(const std::filesystem::path& request_file, const model::Example& example,
    const model::SpecSubstitution& substitute)
{
    // Redacted before the lock: it is pure and may take a while on a large
    // response.
    model::Example stored = model::redacted(example, substitute);
    return update_file(request_file, [&](std::vector<model::Example>& examples) {
        // Moving is fine because update_file calls the change at most once.
        examples.push_back(std::move(stored));
    });
}

std::expected<void, StoreError> rename_example(const std::filesystem::path& request_file, std::string_view id,
    std::string_view new_name)
{
    return update_file(request_file, [&](std::vector<model::Example>& examples) {
        // An unknown id is not an error. If an id occurs twice, only the first example is renamed,
        // whereas delete_example removes each match.
        auto found = std::find_if(examples.begin(), examples.end(), [&](const model::Example& e) { return e.id == id; });
        if (found != examples.end())
            found->name = std::string(new_name);
    });
}

std::expected<void, StoreError> delete_example(const std::filesystem::path& request_file, std::string_view id)
{
    return update_file(request_file, [&](std::vector<model::Example>& examples) {
        // Removing the last example leaves an empty list, for which write_file deletes the file.
        std::erase_if(examples, [&](const model::Example& e) { return e.id == id; });
    });
}

std::expected<void, StoreError> write_examples(const std::filesystem::path& request_file, std::vector<model::Example> examples)
{
    std::filesystem::path file = examples_file_for(request_file);
    // The old list is not loaded, since the given one replaces it whole; a file that no longer
    // parses therefore does not stop the write.
    auto lock = lock_file(file);
    auto place = place_of(file, MissingFolders::Create);
    if (!place)
        return std::unexpected(place.error());
    return write_file(**place, std::move(examples));
}

std::expected<void, StoreError> carry_examples_file(const std::filesystem::path& old_request_file,
    const std::filesystem::path& new_request_file)
{
    std::filesystem::path from = examples_file_for(old_request_file);
    std::filesystem::path to = examples_file_for(new_request_file);
    // Equal paths need no work, and returning here means the lock below is given two different
    // files.
    if (from == to)
        return {};
    // Both names are locked because the move changes both; an edit under way on either must finish
    // first.
    TwoFileLock lock(from, to);
    if (is_absent(from))
        return {};
    forget_cached(from);
    forget_cached(to);
    std::error_code error;
    // Replaces a file already at the target and moves a link as a link. The target's folder must
    // exist, as nothing here creates it.
    std::filesystem::rename(from, to, error);
    if (error)
        return std::unexpected(io_error(from, error));
    return {};
}

std::expected<void, StoreError> copy_examples_file(const std::filesystem::path& source_request_file,
    const std::filesystem::path& target_request_file)
{
    std::filesystem::path from = examples_file_for(source_request_file);
    std::filesystem::path to = examples_file_for(target_request_file);
    if (from == to)
        return {};
    TwoFileLock lock(from, to);
    auto source = place_of(from, MissingFolders::Fail);
    if (!source)
        return std::unexpected(source.error());
    if (!*source)
        return {};
    // Read like any examples file: a link out of the workspace is refused,
    // so its target's bytes never land in the copy.
    auto bytes = read_examples_text(**source);
    if (!bytes)
        return std::unexpected(bytes.error());
    // Without a source file the target's own examples are left as they are.
    if (!*bytes)
        return {};
    // Opened only after the source has been read, so a copy that fails there or has nothing to
    // copy makes no folders.
    auto target = place_of(to, MissingFolders::Create);
    if (!target)
        return std::unexpected(target.error());
    // The text is written as read, without parsing, so the copy keeps its exact form, ids
    // included.
    return (*target)->folder.write((*target)->name, **bytes);
}

std::expected<void, StoreError> remove_examples_file(const std::filesystem::path& request_file)
{
    std::filesystem::path file = examples_file_for(request_file);
    auto lock = lock_file(file);
    // With Fail, removing examples never creates the folder they would be in.
    auto place = place_of(file, MissingFolders::Fail);
    if (!place)
        return std::unexpected(place.error());
    if (!*place)
        return {};
    return (*place)->folder.remove((*place)->name);
}

}

// Both codecs read the same file: the first for whole examples, the second for the metas that
// load_example_metas returns.
QUOLL_CODEC_DEFINE(quoll::store::ExamplesFile);
QUOLL_CODEC_DEFINE(quoll::store::ExamplesFileMeta);
