#pragma once

// Fresh folders under the system's temporary folder for tests to write in.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quoll::test {

// Creates `<temporary folder>/<stem>-XXXXXX` and returns its path; the caller
// removes it. Throws std::runtime_error when it cannot be created.
inline std::filesystem::path make_temp_dir(const std::string& stem)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// A fresh folder, removed with everything in it when the object goes away.
// Its path is canonical, so tests can compare it with paths that the code
// under test resolved. Throws std::runtime_error when it cannot be created.
class TempFolder {
public:
    explicit TempFolder(const std::string& stem = "quoll-test")
        : m_path(std::filesystem::canonical(make_temp_dir(stem)))
    {
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

    const std::filesystem::path& path() const { return m_path; }

    // Writes `text` to `relative` below the folder, creating parent folders.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view text) const
    {
        std::filesystem::path target = m_path / relative;
        std::filesystem::create_directories(target.parent_path());
        std::ofstream(target, std::ios::binary) << text;
        return target;
    }

    // Creates `relative` below the folder, with its parents, and returns its path.
    std::filesystem::path folder(const std::filesystem::path& relative) const
    {
        std::filesystem::create_directories(m_path / relative);
        return m_path / relative;
    }

private:
    std::filesystem::path m_path;
};

}
