#pragma once

// Runs the real quoll executable the way a user's shell would, with a private
// data folder, and captures what it printed and its exit status.

#include "support/process.h"
#include "support/file_text.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace quoll::test {

struct ProcessResult {
    int status = -1;
    std::string out;
    std::string err;
};

// `data_home` becomes XDG_DATA_HOME and HOME, so no real pointer or vault is
// seen. With `address_space_kib`, the process runs under that limit of
// virtual memory (`ulimit -v`), as on a machine with little memory left.
inline ProcessResult run_quoll(const std::vector<std::string>& arguments, const std::filesystem::path& data_home,
    const std::filesystem::path& working_folder = std::filesystem::current_path(),
    std::optional<size_t> address_space_kib = std::nullopt)
{
    std::filesystem::path out_file = data_home / "stdout.txt";
    std::filesystem::path err_file = data_home / "stderr.txt";
    std::string limit = address_space_kib ? "ulimit -v " + std::to_string(*address_space_kib) + " && " : "";
    std::string command = "cd " + shell_quote(working_folder.string()) + " && " + limit
        + "env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="
        + shell_quote(data_home.string()) + " HOME=" + shell_quote(data_home.string()) + " "
        + shell_quote(std::string(QUOLL_BINARY_DIR) + "/src/quoll");
    for (const auto& argument : arguments)
        command += " " + shell_quote(argument);
    command += " >" + shell_quote(out_file.string()) + " 2>" + shell_quote(err_file.string()) + " </dev/null";
    int raw = std::system(command.c_str());
    ProcessResult result;
    result.status = exit_status(raw);
    result.out = read_file_text(out_file);
    result.err = read_file_text(err_file);
    return result;
}

}
