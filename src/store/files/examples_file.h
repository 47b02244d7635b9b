#pragma once

// The saved responses of one request: "<stem>.examples.yaml" beside the
// request's "<stem>.request.yaml", so they travel with it in version control.
// The list keeps the order of saving, oldest first; only redacted copies are
// stored. A file never holds an empty list: writing one removes the file.
//
// Every change of one examples file (save, rename, delete, write, carry) runs
// under that file's lock from its read to its atomic replacement, so changes
// made at the same time are never lost; a file that fails to read is never
// rewritten.

#include "codec/record.h"
#include "model/example.h"
#include "model/secret_values.h"
#include "store/store_error.h"

#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

namespace quoll::store {

inline constexpr std::string_view EXAMPLES_FILE_SUFFIX = ".examples.yaml";

struct ExamplesFile {
    std::vector<model::Example> examples;

    bool operator==(const ExamplesFile&) const = default;
};

// The same file read for listing: each entry only as far as its summary.
struct ExamplesFileMeta {
    std::vector<model::ExampleMeta> examples;

    bool operator==(const ExamplesFileMeta&) const = default;
};

// "<stem>.examples.yaml" in the request file's folder, where the stem is the
// file name less ".request.yaml" (case-sensitive), the whole name when it has
// no such ending, and empty when there is no name or it is not UTF-8.
[[nodiscard]] std::filesystem::path examples_file_for(const std::filesystem::path& request_file);

// The request's examples; none when there is no file. `Io` or `YamlParse`
// naming the examples file otherwise.
[[nodiscard]] std::expected<std::vector<model::Example>, StoreError> load_examples(const std::filesystem::path& request_file);

// The summaries; a file that cannot be read or parsed lists none.
[[nodiscard]] std::vector<model::ExampleMeta> load_example_metas(const std::filesystem::path& request_file);

// Appends the example's redacted copy (model::redacted with `substitute`);
// the caller's example is not changed and its `id` is not looked at. A file
// that fails to load fails the save, and nothing is written.
[[nodiscard]] std::expected<void, StoreError> save_example(const std::filesystem::path& request_file,
    const model::Example& example, const model::SpecSubstitution& substitute);

// Renames the first example with exactly this `id`; the list is written back
// (unchanged when none matched).
[[nodiscard]] std::expected<void, StoreError> rename_example(const std::filesystem::path& request_file,
    std::string_view id, std::string_view new_name);

// Removes every example with exactly this `id`; an emptied list removes the
// file.
[[nodiscard]] std::expected<void, StoreError> delete_example(const std::filesystem::path& request_file,
    std::string_view id);

// Replaces the request's examples with `examples`, as given (no redaction);
// an empty list removes the file.
[[nodiscard]] std::expected<void, StoreError> write_examples(const std::filesystem::path& request_file,
    std::vector<model::Example> examples);

// After a request file got another name or folder: renames its examples file
// to the new request file's, replacing one there. Nothing to carry, or the
// same examples path, is no error.
[[nodiscard]] std::expected<void, StoreError> carry_examples_file(const std::filesystem::path& old_request_file,
    const std::filesystem::path& new_request_file);

// Copies the source request's examples file, byte for byte, to the examples
// file of `target_request_file`, replacing what is there; nothing to copy is
// no error. `Io` naming the source's examples file.
[[nodiscard]] std::expected<void, StoreError> copy_examples_file(const std::filesystem::path& source_request_file,
    const std::filesystem::path& target_request_file);

// Removes the request's examples file when there is one.
[[nodiscard]] std::expected<void, StoreError> remove_examples_file(const std::filesystem::path& request_file);

}

template <>
struct quoll::codec::Record<quoll::store::ExamplesFile> {
    using T = quoll::store::ExamplesFile;
    static constexpr std::string_view name = "ExamplesFile";
    static constexpr auto fields = std::tuple {
        field("examples", &T::examples),
    };
};
QUOLL_CODEC_DECLARE(quoll::store::ExamplesFile);

template <>
struct quoll::codec::Record<quoll::store::ExamplesFileMeta> {
    using T = quoll::store::ExamplesFileMeta;
    static constexpr std::string_view name = "ExamplesFileMeta";
    static constexpr auto fields = std::tuple {
        field("examples", &T::examples),
    };
};
QUOLL_CODEC_DECLARE(quoll::store::ExamplesFileMeta);
