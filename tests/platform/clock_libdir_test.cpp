// The process clock seam and the library folder lookup.
#include <platform/clock.h>
#include <platform/libdir.h>
#include <platform/numtext.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <cmath>
#include <thread>

using namespace plotara;

namespace {

double system_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// An empty function selects the system clock, so the test starts from a known state whatever
// earlier tests installed.
TEST(Clock, SystemClockUntilReplacedAndAfterRestore) {
    set_clock({});
    const double before = system_now();
    const double now = now_epoch();
    EXPECT_GE(now, before);
    EXPECT_LE(now, system_now());

    // now_seconds drops the fraction toward zero, so 1700000000.75 gives 1700000000 and -1.5 gives
    // -1, and its result holds values past 2^32.
    set_clock([] { return 1700000000.75; });
    EXPECT_EQ(now_epoch(), 1700000000.75);
    EXPECT_EQ(now_seconds(), 1700000000);
    set_clock([] { return -1.5; });
    EXPECT_EQ(now_seconds(), -1);  // toward zero
    set_clock([] { return 4102444800.0; });  // 2100: beyond 32 bits
    EXPECT_EQ(now_seconds(), 4102444800LL);

    // Every thread reads the one clock.
    double seen = 0;
    // The read runs on another thread, which is joined before the check, and sees the same
    // replacement clock.
    std::thread([&] { seen = now_epoch(); }).join();
    EXPECT_EQ(seen, 4102444800.0);

    set_clock({});
    EXPECT_GE(now_epoch(), before);
    EXPECT_LT(now_epoch(), 4102444800.0);
}

TEST(Clock, AClockMayReplaceItselfWhileRunning) {
    int calls = 0;
    // The running clock installs another during its own call. That first read still returns 1.0,
    // the next read uses the replacement, and calls stays at 1.
    set_clock([&] {
        ++calls;
        set_clock([] { return 2.0; });
        return 1.0;
    });
    EXPECT_EQ(now_epoch(), 1.0);
    EXPECT_EQ(now_epoch(), 2.0);
    EXPECT_EQ(calls, 1);
    set_clock({});
}

TEST(LibraryDir, FolderOfTheModuleHoldingTheSymbol) {
    // This executable and the platform library both lie in the build's bin folder.
    const QString exe_dir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section('/', 0, -2);
    // A function defined in this test file resolves to the folder of the executable itself.
    const QString own = library_dir(reinterpret_cast<const void*>(&system_now));
    EXPECT_EQ(QDir(own).canonicalPath(), exe_dir);
    EXPECT_TRUE(QDir::isAbsolutePath(own));
    const QString platform = library_dir(reinterpret_cast<const void*>(&shortest_text));
    EXPECT_TRUE(QFileInfo::exists(platform + QStringLiteral("/libplotara_platform.so"))) << platform.toStdString();
    // Qt's own library lies elsewhere.
    EXPECT_NE(library_dir(&QCoreApplication::staticMetaObject), platform);

    // A stack address lies in no loaded module, so it yields an empty string, as does null.
    int on_stack = 0;
    EXPECT_EQ(library_dir(&on_stack), QString());
    EXPECT_EQ(library_dir(nullptr), QString());
}

}  // namespace
