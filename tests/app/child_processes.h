// Test support for the executable tests of the app area: many runs of the
// program at once, each in its own working directory with standard input
// closed and its console text in a log file, each killed after a time limit;
// and small helpers to look at the files a run leaves behind.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/text_files.h"

extern char** environ;

struct ChildRun {
    std::vector<std::string> args;  // after the program name
    std::string working_dir;
    std::string log_path;            // standard output and error; keep it outside working_dir
    std::vector<std::string> env;    // "KEY=value" entries; empty: this process's environment
    std::vector<std::string> launcher = {};  // e.g. {"/usr/bin/setpriv", "--reuid=nobody", ...}
};

struct ChildOutcome {
    bool started = false;
    bool timed_out = false;  // killed at the time limit
    int exit_status = -1;    // -1 when ended by a signal
    int signal = 0;
    double seconds = 0;
    std::string output;
};

inline std::string read_text_file(const std::filesystem::path& path) { return read_file(path); }

// Starts one child as run_children does (the leader of its own process
// group); returns its process id, or -1 when it could not be started.
inline pid_t spawn_child(const std::string& program, const ChildRun& run) {
    std::vector<char*> argv;
    for (const auto& a : run.launcher) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : run.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, run.log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, run.working_dir.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), run.env.empty() ? environ : envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// Runs every child, at most `max_running` at a time.  A child still running
// after `time_limit_seconds` is killed together with its own children (it is
// the leader of a process group) and reported as timed out.
inline std::vector<ChildOutcome> run_children(const std::string& program, const std::vector<ChildRun>& runs,
                                              int max_running, double time_limit_seconds) {
    using Clock = std::chrono::steady_clock;
    struct Running {
        std::size_t index;
        pid_t pid;
        Clock::time_point start;
        bool killed;
    };
    std::vector<ChildOutcome> outcomes(runs.size());
    std::vector<Running> running;
    std::size_t next = 0;

    const auto start_child = [&](std::size_t i) {
        const pid_t pid = spawn_child(program, runs[i]);
        if (pid <= 0) return;
        outcomes[i].started = true;
        running.push_back(Running{i, pid, Clock::now(), false});
    };

    while (next < runs.size() || !running.empty()) {
        while (next < runs.size() && static_cast<int>(running.size()) < max_running) start_child(next++);
        for (std::size_t r = 0; r < running.size();) {
            Running& child = running[r];
            int status = 0;
            const pid_t done = waitpid(child.pid, &status, WNOHANG);
            const double seconds = std::chrono::duration<double>(Clock::now() - child.start).count();
            if (done == child.pid) {
                ChildOutcome& outcome = outcomes[child.index];
                outcome.seconds = seconds;
                outcome.timed_out = child.killed;
                if (WIFEXITED(status)) outcome.exit_status = WEXITSTATUS(status);
                if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
                running.erase(running.begin() + static_cast<std::ptrdiff_t>(r));
                continue;
            }
            if (!child.killed && seconds > time_limit_seconds) {
                kill(-child.pid, SIGKILL);
                child.killed = true;
            }
            ++r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (std::size_t i = 0; i < runs.size(); ++i)
        if (outcomes[i].started) outcomes[i].output = read_text_file(runs[i].log_path);
    return outcomes;
}

// Every path below `root`, relative to it, directories included.
inline std::set<std::string> tree_listing(const std::filesystem::path& root) {
    std::set<std::string> paths;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        paths.insert(it->path().lexically_relative(root).string());
    }
    return paths;
}

// The first "nan" or "inf" (any case, as printf writes non-finite numbers)
// that stands as a word of its own, or an empty text when there is none.
inline std::string non_finite_word(const std::string& text) {
    const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    for (std::size_t i = 0; i + 3 <= text.size(); ++i) {
        std::string word = text.substr(i, 3);
        for (char& c : word) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (word != "nan" && word != "inf") continue;
        if (i > 0 && is_letter(text[i - 1])) continue;
        if (i + 3 < text.size() && is_letter(text[i + 3])) continue;
        const std::size_t from = i >= 20 ? i - 20 : 0;
        return text.substr(from, 40);
    }
    return std::string();
}

// Lines of `text` that begin with `prefix`.
inline int count_lines_beginning(const std::string& text, const std::string& prefix) {
    int n = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text.compare(pos, prefix.size(), prefix) == 0) ++n;
        const std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return n;
}
