#pragma once

// What a stuck child process is doing, for a failure message: the processes
// under a given one, each thread with its state and where the kernel has it
// waiting, and their stacks where gdb is installed. A test that waited in
// vain on a program it started says with this what the program was stuck on.

#include "support/process.h"

#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace quoll::test {

// How much of one process's stacks a report keeps: a window process has a
// few dozen threads, and the waiting ones are what matters.
constexpr std::size_t STACKS_LIMIT = 24'000;
// How long gdb may take to attach and print: a loaded machine is slow at it.
constexpr int STACKS_SECONDS = 60;

inline std::string proc_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
        text.pop_back();
    return text;
}

// The fields of /proc/<pid>/stat after the command name, which may itself
// hold spaces and parentheses: the state first, then the parent's pid.
inline std::vector<std::string> stat_fields(const std::filesystem::path& stat)
{
    std::string text = proc_text(stat);
    std::vector<std::string> fields;
    auto end = text.rfind(')');
    if (end == std::string::npos)
        return fields;
    std::string field;
    for (char c : text.substr(end + 1)) {
        if (c != ' ') {
            field += c;
        } else if (!field.empty()) {
            fields.push_back(std::move(field));
            field.clear();
        }
    }
    if (!field.empty())
        fields.push_back(std::move(field));
    return fields;
}

// `root` and every process below it, parents before their children.
inline std::vector<pid_t> process_tree(pid_t root)
{
    std::map<pid_t, std::vector<pid_t>> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        auto fields = stat_fields(entry.path() / "stat");
        if (fields.size() > 1)
            children[std::stoi(fields[1])].push_back(std::stoi(name));
    }
    std::vector<pid_t> tree { root };
    for (std::size_t next = 0; next < tree.size(); ++next) {
        for (pid_t child : children[tree[next]])
            tree.push_back(child);
    }
    return tree;
}

// One line a thread: id, name, state and kernel wait channel.
inline std::string describe_threads(pid_t pid)
{
    std::string text;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        auto fields = stat_fields(task.path() / "stat");
        text += "  thread " + task.path().filename().string() + " " + proc_text(task.path() / "comm") + " "
            + (fields.empty() ? "?" : fields[0]) + " " + proc_text(task.path() / "wchan") + "\n";
    }
    return text;
}

// The processes under `root` (root included), with their threads, and the
// stacks of those named in `with_stacks` when gdb can be had.
inline std::string describe_process_tree(pid_t root, const std::vector<std::string>& with_stacks)
{
    std::string report;
    bool has_gdb = run_command("command -v gdb >/dev/null 2>&1").status == 0;
    for (pid_t pid : process_tree(root)) {
        const std::filesystem::path dir = "/proc/" + std::to_string(pid);
        std::string name = proc_text(dir / "comm");
        if (name.empty())
            continue;
        std::string command = proc_text(dir / "cmdline");
        for (char& c : command) {
            if (c == '\0')
                c = ' ';
        }
        report += "process " + std::to_string(pid) + " (" + command + ")\n" + describe_threads(pid);
        if (!has_gdb || std::find(with_stacks.begin(), with_stacks.end(), name) == with_stacks.end())
            continue;
        auto stacks = run_command("timeout " + std::to_string(STACKS_SECONDS) + " gdb -p " + std::to_string(pid)
            + " -batch -nx -ex 'thread apply all bt 30' 2>/dev/null");
        std::string& text = stacks.output;
        report += text.size() > STACKS_LIMIT ? text.substr(0, STACKS_LIMIT) + "\n[...]\n" : text;
    }
    return report;
}

}
