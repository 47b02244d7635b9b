#pragma once

// Scratch space for the vars tests: the shared TempFolder, and whole files
// read and written as bytes.

#include "support/temp_folder.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quoll::test {

inline std::string read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}
