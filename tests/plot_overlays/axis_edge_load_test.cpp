// Loads the axisEdgeFix library at run time, after the test has had a chance
// to watch the log or to occupy plotkit's rule slot. Each case runs in its
// own process, so each one sees a first load.
#include "logcapture.h"
#include <plotkit/plotkit.h>

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// RTLD_NOW resolves every symbol while loading, and the library's static initialisation runs
// inside dlopen, so its log line falls within the active capture.
void* load() { return dlopen(AXIS_EDGE_FIX_LIBRARY, RTLD_NOW | RTLD_GLOBAL); }

// dlsym needs the linker-level symbol name of the flag variable rather than its C++ spelling; a
// null result means the symbol was not found.
bool* patchedFlag(void* lib) { return static_cast<bool*>(dlsym(lib, "_ZN7plotara11axisEdgeFix8_PATCHEDE")); }

bool endsWith(const std::string& s, const std::string& tail) {
    // Compares only the last tail.size() characters; the size check first keeps the start offset
    // from wrapping below zero.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(AxisEdgeLoad, LoadingPutsTheRuleInForceWithOneInfoLine) {
    plotara::test::LogCapture capture;
    // Precondition: in a fresh process the plain rule is still the one in force.
    ASSERT_EQ(&plotkit::tickPlacementRule(), &plotkit::plainTickPlacementRule());
    void* lib = load();
    ASSERT_NE(lib, nullptr) << dlerror();
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    // rfind from position 0 can only match at the start, so this is a prefix check for the info
    // level.
    EXPECT_EQ(lines[0].rfind("info|", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("axisEdgeFix"), std::string::npos);
    EXPECT_TRUE(endsWith(lines[0], ": edge tick markers keep their position and labels shift inward")) << lines[0];
    ASSERT_NE(patchedFlag(lib), nullptr);
    EXPECT_TRUE(*patchedFlag(lib));
    EXPECT_NE(&plotkit::tickPlacementRule(), &plotkit::plainTickPlacementRule());
    // A tick 1e-9 past the end of 0..100 still counts as drawn under the rule now in force.
    EXPECT_TRUE(plotkit::tickPlacementRule().tickDrawn(100.0 + 1e-9, 0.0, 100.0));
}

bool otherTick(double p, double pMin, double pMax) { return p > pMin && p < pMax; }
std::optional<QRectF> otherLabel(const QRectF& r, const QRectF&, Qt::Orientation) { return r; }
// Kept at static storage so the pointer plotkit holds stays valid for the whole process; its ticks
// exclude both range ends.
const plotkit::TickPlacementRule kOther{&otherTick, &otherLabel};

TEST(AxisEdgeLoad, RuleThatCannotBeAppliedLogsAWarningAndLeavesTheAxesAlone) {
    // Occupying the slot first makes the library's own install fail when it loads.
    ASSERT_TRUE(plotkit::installTickPlacementRule(&kOther));
    plotara::test::LogCapture capture;
    void* lib = load();
    ASSERT_NE(lib, nullptr) << dlerror();
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("warning|", 0), 0u) << lines[0];
    EXPECT_FALSE(*patchedFlag(lib));
    EXPECT_EQ(&plotkit::tickPlacementRule(), &kOther);
}

}  // namespace
