#include "store/files/examples_file.h"

#include "codec/codec.h"
#include "model/redaction.h"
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
    if (name.ends_with(REQUEST_FILE_SUFFIX))
        name.resize(name.size() - REQUEST_FILE_SUFFIX.size());
    return name;
}

std::filesystem::path examples_file_for(const std::filesystem::path& request_file)
{
    return request_file.parent_path() / (examples_stem(request_file) + std::string(EXAMPLES_FILE_SUFFIX));
}

// "Nothing can be found at the path": its status cannot be read.
static bool is_absent(const std::filesystem::path& path)
{
    std::error_code error;
    [[maybe_unused]] auto status = std::filesystem::status(path, error);
    return static_cast<bool>(error);
}

static std::expected<std::vector<model::Example>, StoreError> load_file(const std::filesystem::path& file)
{
    if (is_absent(file))
        return std::vector<model::Example> {};
    auto parsed = read_yaml<ExamplesFile>(file);
    if (!parsed)
        return std::unexpected(parsed.error());
    return std::move(parsed->examples);
}

static std::expected<void, StoreError> remove_if_present(const std::filesystem::path& file)
{
    if (is_absent(file))
        return {};
    forget_cached(file);
    std::error_code error;
    std::filesystem::remove(file, error);
    if (error)
        return std::unexpected(io_err(file, error));
    return {};
}

// The caller holds the file's lock.
static std::expected<void, StoreError> write_file(const std::filesystem::path& file, std::vector<model::Example> examples)
{
    if (examples.empty())
        return remove_if_present(file);
    std::string text;
    try {
        text = codec::to_yaml(ExamplesFile { std::move(examples) });
    } catch (const std::exception& error) {
        return std::unexpected(StoreError::yaml_write(error.what()));
    }
    return write_text_file(file, text);
}

// Load, change, write back, all under the file's lock; a failed load writes
// nothing.
template <class Change>
static std::expected<void, StoreError> update_file(const std::filesystem::path& request_file, Change&& change)
{
    std::filesystem::path file = examples_file_for(request_file);
    auto lock = lock_file(file);
    auto examples = load_file(file);
    if (!examples)
        return std::unexpected(examples.error());
    change(*examples);
    return write_file(file, std::move(*examples));
}

std::expected<std::vector<model::Example>, StoreError> load_examples(const std::filesystem::path& request_file)
{
    return load_file(examples_file_for(request_file));
}

std::vector<model::ExampleMeta> load_example_metas(const std::filesystem::path& request_file)
{
    std::filesystem::path file = examples_file_for(request_file);
    if (is_absent(file))
        return {};
    auto parsed = read_yaml<ExamplesFileMeta>(file);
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
        examples.push_back(std::move(stored));
    });
}

std::expected<void, StoreError> rename_example(const std::filesystem::path& request_file, std::string_view id,
    std::string_view new_name)
{
    return update_file(request_file, [&](std::vector<model::Example>& examples) {
        auto found = std::find_if(examples.begin(), examples.end(), [&](const model::Example& e) { return e.id == id; });
        if (found != examples.end())
            found->name = std::string(new_name);
    });
}

std::expected<void, StoreError> delete_example(const std::filesystem::path& request_file, std::string_view id)
{
    return update_file(request_file, [&](std::vector<model::Example>& examples) {
        std::erase_if(examples, [&](const model::Example& e) { return e.id == id; });
    });
}

std::expected<void, StoreError> write_examples(const std::filesystem::path& request_file, std::vector<model::Example> examples)
{
    std::filesystem::path file = examples_file_for(request_file);
    auto lock = lock_file(file);
    return write_file(file, std::move(examples));
}

std::expected<void, StoreError> carry_examples_file(const std::filesystem::path& old_request_file,
    const std::filesystem::path& new_request_file)
{
    std::filesystem::path from = examples_file_for(old_request_file);
    std::filesystem::path to = examples_file_for(new_request_file);
    if (from == to)
        return {};
    TwoFileLock lock(from, to);
    if (is_absent(from))
        return {};
    forget_cached(from);
    forget_cached(to);
    std::error_code error;
    std::filesystem::rename(from, to, error);
    if (error)
        return std::unexpected(io_err(from, error));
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
    if (is_absent(from))
        return {};
    std::string bytes;
    if (auto error = util::read_file(from, bytes))
        return std::unexpected(io_err(from, error));
    forget_cached(to);
    if (auto error = util::write_file_atomically(to, bytes))
        return std::unexpected(io_err(from, error));
    return {};
}

std::expected<void, StoreError> remove_examples_file(const std::filesystem::path& request_file)
{
    std::filesystem::path file = examples_file_for(request_file);
    auto lock = lock_file(file);
    return remove_if_present(file);
}

}
