#pragma once

// The whole content of a file, for tests that compare what the code under test
// wrote; empty when the file cannot be opened.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quoll::test {

inline std::string read_file_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

}
