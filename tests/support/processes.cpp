/*
 * Answers questions about running processes by scanning /proc afresh on each call. One path builds
 * a parent-to-children map and walks it down from a root; the other matches command-line
 * arguments, and the fetch command functions build on it. Processes may start or end during a
 * scan, so a result is a snapshot and not a guarantee.
 */
#include "support/processes.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "support/files.h"
#include "support/wget_generation.h"

namespace qvtest {
namespace {

std::vector<pid_t> all_processes() {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only directories with all-digit names are processes; others, such as "self", are passed
        // over.
        if (name.find_first_not_of("0123456789") == std::string::npos) out.push_back(std::atoi(name.c_str()));
    }
    return out;
}

bool alive(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself hold spaces or ")", so fields are
    // counted from the last one: "12 (a) b) S 1" gives state S.
    const std::size_t close_paren = stat.rfind(')');
    char state = 0;
    // A zombie (Z) still has its /proc entry until its parent reaps it, yet it counts as ended
    // here.
    return close_paren != std::string::npos && std::sscanf(stat.c_str() + close_paren + 1, " %c", &state) == 1 &&
           state != 'Z' && state != 'X';
}

}  // namespace

std::vector<pid_t> descendants_of(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    for (pid_t pid : all_processes()) {
        const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t close_paren = stat.rfind(')');
        if (close_paren == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &parent) == 2)
            children[parent].push_back(pid);
    }
    std::vector<pid_t> out, todo = {root};
    while (!todo.empty()) {
        const pid_t next = todo.back();
        todo.pop_back();
        for (pid_t child : children[next]) {
            out.push_back(child);
            todo.push_back(child);
        }
    }
    return out;
}

std::vector<pid_t> processes_running(const std::string& program) {
    std::vector<pid_t> out;
    const std::string tail = "/" + program;
    for (pid_t pid : all_processes()) {
        if (!alive(pid)) continue;
        const std::string command_line = read_file("/proc/" + std::to_string(pid) + "/cmdline");
        std::size_t start = 0;
        // Arguments are separated by NUL bytes. For "zxwget", the arguments "sh" and "/x/zxwget"
        // match at the second, while "/x/myzxwget" does not, as the tail includes the slash.
        while (start < command_line.size()) {
            std::size_t end = command_line.find('\0', start);
            if (end == std::string::npos) end = command_line.size();
            const std::string arg = command_line.substr(start, end - start);
            if (arg == program ||
                (arg.size() > tail.size() && arg.compare(arg.size() - tail.size(), tail.size(), tail) == 0)) {
                out.push_back(pid);
                // One match is enough; going on could list the same pid twice.
                break;
            }
            start = end + 1;
        }
    }
    return out;
}

std::vector<pid_t> fetch_commands_running() {
    std::vector<pid_t> out = processes_running("zxwget");
    for (WgetGeneration generation : kWgetGenerations) {
        const std::string program = wget_program(generation);
        // An empty name would match every empty argument and, with the tail "/", arguments ending
        // in a slash.
        if (program.empty()) continue;
        for (pid_t pid : processes_running(program)) out.push_back(pid);
    }
    return out;
}

std::vector<pid_t> fetch_commands_left_after(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<pid_t> left;
    // The list is taken before the clock is checked, so even 0 seconds gives one look.
    while (!(left = fetch_commands_running()).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return left;
}

}  // namespace qvtest
