#pragma once
// Small helpers shared by the benchmarks: timing, medians, peak memory and
// seeding a benchmark database with the tsdb-sim program built next to them.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace plotara::bench {

// Milliseconds on the steady clock.
inline double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The median of `v` (the mean of the two middle values for an even count;
// 0 for none).
inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Peak resident memory of this process so far, in MB.
inline double peak_mb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// Starts a program with its arguments (no shell; a name without a folder is
// looked up on PATH) and returns its pid. With `log`, its standard output and
// error are appended to that file.
inline pid_t start_program(const std::vector<std::string>& args, const std::string& log = {}) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (!log.empty()) {
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
        }
        execvp(argv[0], argv.data());
        std::perror(argv[0]);
        _exit(127);
    }
    return pid;
}

// Runs a program with its arguments (no shell); throws when it fails.
inline void run_program(const std::vector<std::string>& args) {
    const pid_t pid = start_program(args);
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(args[0] + " " + args[1] + " failed");
}

// Creates (replacing) the database `dbname` with tsdb-sim and seeds it with
// `seed_args` (the arguments after "seed --dbname NAME").
inline void seed_with_tsdb_sim(const std::string& dbname, const std::vector<std::string>& seed_args) {
    const auto sim = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tsdb-sim";
    if (!std::filesystem::exists(sim))
        throw std::runtime_error("tsdb-sim not found next to this program (" + sim.string() +
                                 "); seed the database yourself and pass --no-seed");
    std::printf("seeding %s with tsdb-sim ...\n", dbname.c_str());
    std::fflush(stdout);
    run_program({sim.string(), "create", "--dbname", dbname, "--replace"});
    std::vector<std::string> args{sim.string(), "seed", "--dbname", dbname};
    args.insert(args.end(), seed_args.begin(), seed_args.end());
    run_program(args);
}

// The command line of the database benchmarks.
struct DbOptions {
    int runs = 3;
    bool seed = true;  // false: the database is already seeded
    std::string dbname;
};

// Reads [--runs N] [--no-seed] [--dbname NAME] over the defaults `o` and
// calls `run`. Returns run's code, 2 for a usage error and 1 when run throws
// (the message goes to standard error after `name`).
inline int db_bench_main(int argc, char** argv, DbOptions o, const char* name,
                         const std::function<int(const DbOptions&)>& run) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--no-seed") {
            o.seed = false;
        } else if (a == "--runs" && i + 1 < argc) {
            o.runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--dbname" && i + 1 < argc) {
            o.dbname = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--no-seed] [--dbname NAME]\n", argv[0]);
            return 2;
        }
    }
    try {
        return run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return 1;
    }
}

}  // namespace plotara::bench
