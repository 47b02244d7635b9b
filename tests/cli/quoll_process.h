#pragma once

// Runs the real quoll executable the way a user's shell would, with a private
// data folder, and captures what it printed and its exit status.

#include "support/process.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quoll::test {

struct ProcessResult {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string read_all(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// `data_home` becomes XDG_DATA_HOME and HOME, so no real pointer or vault is seen.
inline ProcessResult run_quoll(const std::vector<std::string>& arguments, const std::filesystem::path& data_home,
    const std::filesystem::path& working_folder = std::filesystem::current_path())
{
    std::filesystem::path out_file = data_home / "stdout.txt";
    std::filesystem::path err_file = data_home / "stderr.txt";
    std::string command = "cd " + shell_quote(working_folder.string()) + " && env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="
        + shell_quote(data_home.string()) + " HOME=" + shell_quote(data_home.string()) + " "
        + shell_quote(std::string(QUOLL_BINARY_DIR) + "/src/quoll");
    for (const auto& argument : arguments)
        command += " " + shell_quote(argument);
    command += " >" + shell_quote(out_file.string()) + " 2>" + shell_quote(err_file.string()) + " </dev/null";
    int raw = std::system(command.c_str());
    ProcessResult result;
    result.status = exit_status(raw);
    result.out = read_all(out_file);
    result.err = read_all(err_file);
    return result;
}

}
