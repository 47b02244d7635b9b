#pragma once

// A fresh folder under the system's temporary folder, removed with everything
// in it when the test ends. Its path is canonical, so tests can compare it
// with paths that the code under test resolved.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace quoll::test {

class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quoll-store-XXXXXX").string();
        m_path = std::filesystem::canonical(::mkdtemp(pattern.data()));
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder()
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

    std::filesystem::path folder(const std::filesystem::path& relative) const
    {
        std::filesystem::create_directories(m_path / relative);
        return m_path / relative;
    }

private:
    std::filesystem::path m_path;
};

// The whole content of a file; empty when it cannot be read.
inline std::string read_all(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}
