// Reading a settings file grows linearly with its number of keys.
//
// Parses generated INI texts of 10,000, 20,000 and 40,000 keys (in 100
// sections, some keys repeated) and prints the best time of each (the least
// disturbed by other load) and the time per key at 40,000 over the time per
// key at 10,000 (target <= 1.5; a quadratic reader gives about 4).
//
// Run: scripts/bench ini_read [--runs N]

#include <platform/ini.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string ini_text(int keys) {
    std::string s;
    s.reserve(static_cast<std::size_t>(keys) * 32);
    const int per_section = keys / 100;
    for (int k = 0; k < keys; ++k) {
        if (k % per_section == 0) s += "[Section" + std::to_string(k / per_section) + "]\n";
        s += "Key_" + std::to_string(k) + " = value " + std::to_string(k * 7) + "\n";
        if (k % 97 == 0) s += "key_" + std::to_string(k) + ": repeated\n";
    }
    return s;
}

double best_ms(const std::string& text, int runs) {
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
        plotara::IniDocument doc;
        const auto t0 = std::chrono::steady_clock::now();
        doc.parse(text);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return *std::min_element(ms.begin(), ms.end());
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 11;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[++i]));
    double per_key_small = 0;
    double per_key_large = 0;
    for (const int keys : {10000, 20000, 40000}) {
        const double ms = best_ms(ini_text(keys), runs);
        std::printf("%6d keys: best %8.2f ms  (%.3f us per key)\n", keys, ms, ms * 1000.0 / keys);
        if (keys == 10000) per_key_small = ms / keys;
        if (keys == 40000) per_key_large = ms / keys;
    }
    const double ratio = per_key_large / per_key_small;
    std::printf("per-key time 40,000 / 10,000: %.2f (target <= 1.5)\n", ratio);
    return ratio <= 1.5 ? 0 : 1;
}
