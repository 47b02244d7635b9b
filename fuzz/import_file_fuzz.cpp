// A picked file, imported whole: read from disk, parsed, its kind detected
// and handed to its importer, which writes into a scratch workspace with
// secret values kept in memory. The first byte picks the file's name
// (detection looks at it); the rest is its content. Whatever the input, the
// import answers, and its progress never runs past its total.
#include "fail.h"
#include "importers/import_file.h"
#include "memory_secrets.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fs = std::filesystem;
namespace fuzz = quoll::fuzz;
namespace importer = quoll::importer;

// The names detection tells apart: plain JSON and YAML files, the
// OpenCollection meta files (which import their whole folder) and an
// OpenCollection request file.
static constexpr std::string_view FILE_NAMES[] = { "export.json", "api.yaml", "opencollection.yml", "folder.yml",
    "request.yml", "environment.yml" };

namespace {

// One scratch folder for the whole run, removed when the program ends.
struct ScratchFolder {
    fs::path path;

    ScratchFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "quoll-import-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            fuzz::fail("cannot make a scratch folder", pattern);
        path = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

}

static const fs::path& scratch()
{
    static const ScratchFolder folder;
    return folder.path;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const fs::path picked_folder = scratch() / "picked";
    const fs::path workspace = scratch() / "workspace";
    std::error_code ignored;
    fs::remove_all(picked_folder, ignored);
    fs::remove_all(workspace, ignored);
    fs::create_directories(picked_folder);
    fs::create_directories(workspace);

    const fs::path picked = picked_folder / FILE_NAMES[data[0] % std::size(FILE_NAMES)];
    std::ofstream(picked, std::ios::binary).write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));

    std::string_view content(reinterpret_cast<const char*>(data + 1), size - 1);
    uint64_t last_done = 0;
    uint64_t first_total = UINT64_MAX;
    importer::Progress progress = [&](uint64_t done, uint64_t total) {
        if (first_total == UINT64_MAX)
            first_total = total;
        if (done > total || done < last_done || total != first_total)
            fuzz::fail("import progress runs backwards or past its total", content);
        last_done = done;
    };
    quoll::test::MemorySecrets secrets;
    (void)importer::import_file({ workspace, workspace, picked.string() }, progress, secrets);
    return 0;
}
