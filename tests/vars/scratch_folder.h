#pragma once

// Scratch space for the vars tests: the shared TempFolder, and whole files
// read and written as bytes.

#include "support/temp_folder.h"
#include "support/file_text.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quoll::test {

inline std::string read_bytes(const std::filesystem::path& path)
{
    return quoll::test::read_file_text(path);
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}
