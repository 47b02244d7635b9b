/*
 * Takes one chosen file through reading, parsing, kind detection and the importer for that kind,
 * stopping at the first step that fails. Each step works on the result of the one before, and the
 * detected kind alone selects the importer and which of the caller's folders it receives.
 */
#include "importers/import_file.h"

#include "importers/detect.h"
#include "importers/document.h"
#include "importers/openapi_import.h"
#include "importers/opencollection_import.h"
#include "importers/opencollection_writing.h"
#include "importers/postman_collection.h"
#include "importers/postman_environment.h"
#include "util/utf8.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quoll::importer {

namespace {

// Owns one descriptor and closes it at the end of the scope, so the early returns while reading
// need no clean-up of their own. Copying is deleted because two owners would close the same number
// twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }

private:
    int m_fd;
};

}

static bool read_regular_file(const std::string& path, std::string& out)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    // The type is asked of the open descriptor, not of the path, so the file that is checked is
    // also the file that is read, even if the path is replaced in between.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // This test comes before the reservation, so a huge file is refused without asking for its
    // memory. Exactly 67108864 bytes still pass.
    if (static_cast<uint64_t>(info.st_size) > MAX_IMPORT_FILE_BYTES)
        return false;
    out.clear();
    out.reserve(static_cast<size_t>(info.st_size));
    char buffer[65536];
    while (true) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        // A signal arrived before any byte was read; nothing is lost, so the read is repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        // End of file decides, not the size from fstat: a file that shrank meanwhile is accepted
        // with the bytes it still has.
        if (got == 0)
            return true;
        // The file may grow after fstat; the cap holds for what is read.
        if (out.size() + static_cast<size_t>(got) > MAX_IMPORT_FILE_BYTES)
            return false;
        out.append(buffer, static_cast<size_t>(got));
    }
}

std::expected<std::string, ImportError> read_import_file(const std::string& file_path)
{
    std::string text;
    if (!read_regular_file(file_path, text) || !utf8::is_valid(text))
        return std::unexpected(ImportError::read_file(file_path));
    return text;
}

std::string file_name_of(const std::string& file_path)
{
    // "/tmp/a.json" gives "a.json"; a path that ends in a slash gives an empty name.
    std::string name = std::filesystem::path(file_path).filename().string();
    return utf8::is_valid(name) ? name : std::string();
}

// The two Postman importers take JSON text, so the tree is written out again for them and a YAML
// input reaches them as JSON too. The other importers walk the tree itself.
static std::expected<ImportReport, ImportError> run_importer(ImportKind kind, const Document& document,
    const ImportPaths& paths, const Progress& progress, store::SecretAccess& access)
{
    switch (kind) {
    case ImportKind::Collection:
        return import_collection_with_progress(paths.target_dir, to_compact_json(document), progress, access);
    case ImportKind::Environment:
        return import_environment(paths.workspace_root, to_compact_json(document), access);
    case ImportKind::OpenApi:
        return openapi::import(paths.target_dir, document, progress, access);
    case ImportKind::OpenCollection:
        return opencollection::import(paths.workspace_root, paths.target_dir, document, paths.file_path, progress, access);
    case ImportKind::OpenCollectionEnvironment:
        return opencollection::import_environment(paths.workspace_root, document, access);
    }
    std::unreachable();
}

std::expected<ImportOutcome, ImportError> import_file(const ImportPaths& paths, const Progress& progress,
    store::SecretAccess& access)
{
    auto text = read_import_file(paths.file_path);
    if (!text)
        return std::unexpected(text.error());
    auto document = parse_document(*text);
    if (!document)
        return std::unexpected(document.error());
    // The text is not needed again; an import of a large file should not hold it twice.
    std::string().swap(*text);
    auto kind = detect_kind(*document, file_name_of(paths.file_path));
    if (!kind)
        return std::unexpected(kind.error());
    auto report = run_importer(*kind, *document, paths, progress, access);
    if (!report)
        return std::unexpected(report.error());
    return ImportOutcome { *kind, std::move(*report) };
}

}
