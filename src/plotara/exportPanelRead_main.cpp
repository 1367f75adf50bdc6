// Prints the windows and tag chunks of the fixed demonstration job without
// touching a database or a file.
#include <plotara/exportPanelRead.h>

#include <cstdio>

int main() {
    const plotara::WorkerThread worker(plotara::fixed_demo_job());
    for (const std::string& line : plotara::plan_lines(worker)) std::printf("%s\n", line.c_str());
    return 0;
}
