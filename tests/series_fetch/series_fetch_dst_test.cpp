// ts_to_aware on a host whose zone observes daylight saving (TZ=Europe/Berlin).
#include <platform/clock.h>
#include <plotara/seriesFetch.h>

#include <gtest/gtest.h>

#include <ctime>

using namespace plotara;

namespace {

// Time returned by the fake clock; each test sets it before calling ts_to_aware.
std::int64_t g_now = 0;

class DstClock : public ::testing::Test {
protected:
    // Routes clock reads to g_now for the fixture's tests; TearDown installs an empty function so
    // the override ends with the fixture.
    void SetUp() override { set_clock([] { return static_cast<double>(g_now); }); }
    void TearDown() override { set_clock({}); }
};

constexpr std::int64_t kJanuary = 1704110400;  // 2024-01-01 12:00 UTC
constexpr std::int64_t kJuly = 1719835200;     // 2024-07-01 12:00 UTC

// The offset comes from the clock's current time, not from the converted timestamp: the July
// instant gets the winter offset while g_now is in January.
TEST_F(DstClock, OffsetIsTheOneInForceAtTheCallNotAtTheInstant) {
    g_now = kJanuary;
    const auto winter = ts_to_aware(static_cast<double>(kJuly));
    EXPECT_EQ(winter.utc_offset_sec, 3600);
    EXPECT_EQ(winter.text(), "2024-07-01 13:00:00+01:00");

    g_now = kJuly;  // after the change the next call takes the new offset
    const auto summer = ts_to_aware(static_cast<double>(kJuly));
    EXPECT_EQ(summer.utc_offset_sec, 7200);
    EXPECT_EQ(summer.text(), "2024-07-01 14:00:00+02:00");

    // Equality compares instants, so different offsets still compare equal.
    EXPECT_EQ(winter, summer) << "same instant";
    EXPECT_EQ(winter.epoch_seconds(), static_cast<double>(kJuly));
}

TEST_F(DstClock, EitherSideOfTheSpringChange) {
    // One second before the change and at the change itself; epoch 0 is formatted with whichever
    // offset holds at that moment.
    const std::int64_t change = 1711846800;  // 2024-03-31 01:00 UTC, clocks go 02:00 -> 03:00
    g_now = change - 1;
    EXPECT_EQ(ts_to_aware(0).text(), "1970-01-01 01:00:00+01:00");
    g_now = change;
    EXPECT_EQ(ts_to_aware(0).text(), "1970-01-01 02:00:00+02:00");
}

// Without a fake clock, the offset must equal the host's current tm_gmtoff from localtime_r.
TEST(DstSystemClock, UsesTheHostOffsetOfNow) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ASSERT_TRUE(localtime_r(&now, &local));
    EXPECT_EQ(ts_to_aware(1.0).utc_offset_sec, local.tm_gmtoff);
}

}  // namespace
