#pragma once
// Processes held with SIGSTOP for the fault benchmarks; continued at the
// latest when the holder goes out of scope, so an interrupted run never
// leaves the server frozen.

#include <signal.h>
#include <sys/types.h>

#include <utility>
#include <vector>

namespace plotara::bench {

class Frozen {
public:
    explicit Frozen(std::vector<pid_t> pids) : pids_(std::move(pids)) {
        for (pid_t p : pids_) kill(p, SIGSTOP);
    }
    Frozen(const Frozen&) = delete;
    Frozen& operator=(const Frozen&) = delete;
    ~Frozen() { thaw(); }
    void thaw() {
        for (pid_t p : pids_) kill(p, SIGCONT);
        pids_.clear();
    }

private:
    std::vector<pid_t> pids_;
};

}  // namespace plotara::bench
