// Daylight-saving changes (Europe/Berlin): the duration line of the
// confirmation counts local wall-clock time, and the export file's time texts
// repeat an hour at the end of summer time and skip one at its start.
#include "panel_fixture.h"

#include <QPushButton>
#include <QTemporaryDir>

using namespace plotara;
using namespace plotara::test;

namespace {

constexpr std::int64_t kFallBackUtcMidnight = 1761436800;  // 2025-10-26 00:00 UTC = 02:00 CEST
constexpr std::int64_t kSpringUtcMidnight = 1743292800;     // 2025-03-30 00:00 UTC = 01:00 CET

// Each case gives UTC start and end seconds and the expected local wall-clock difference in days,
// hours and minutes.
TEST(ExportDuration, WallClockDifferenceAcrossOffsetChanges) {
    struct Case {
        const char* name;
        std::int64_t start, end;
        std::int64_t days, hours, minutes;
    };
    // Seconds past the last whole minute are dropped: 2 h 30 min 59 s gives 0, 2, 30. Across the
    // spring change, five UTC days gain the hour by which the offset grows. In the last case,
    // going from 02:50 to 02:20 is 30 minutes back, which shows as -1 day plus 23 h 30 min.
    const Case cases[] = {
        {"same offset, left-over seconds dropped", 1714550400, 1714550400 + 2 * 3600 + 30 * 60 + 59, 0, 2, 30},
        {"offset grows inside five days", 1743073200, 1743073200 + 432000, 5, 1, 0},
        {"offset shrinks: 02:50 CEST to 02:20 CET", 1761439800, 1761441600, -1, 23, 30},
    };
    for (const Case& c : cases) {
        const auto d = export_rules::wall_clock_duration(c.start, c.end);
        EXPECT_EQ(d.days, c.days) << c.name;
        EXPECT_EQ(d.hours, c.hours) << c.name;
        EXPECT_EQ(d.minutes, c.minutes) << c.name;
    }
}

// The five-day limit counts UTC seconds, so exactly 432000 passes, while the confirmation's
// wall-clock duration reads 5 days 1 hour.
TEST(ExportDuration, FiveDaysAcrossTheSpringChangeAreAcceptedAndShowAnExtraHour) {
    TSDBConn::tag_list = {tag(1, "A", "x")};
    ExportPanelWidget panel;
    panel.load_screen_tags({1}, 1743073200, 1743073200 + 432000);
    DialogLog dialogs;
    dialogs.answer_path(QStringLiteral("/tmp/x.csv"));
    // Answering No ends the export at the confirmation, so the save dialog and the confirmation
    // are the only two requests.
    dialogs.answer_button(QMessageBox::No);
    panel.export_data();
    ASSERT_EQ(dialogs.requests.size(), 2u);
    EXPECT_NE(dialogs.requests[1].text.indexOf(QStringLiteral("\nDuaration: 5 days, 1 hours, 0 minutes\n")), -1)
        << dialogs.requests[1].text.toStdString();
    // The catalogue is static state shared by all tests, so it is emptied for the next one.
    TSDBConn::tag_list.clear();
}

TEST(ExportDstFile, TimeTextsRepeatAndSkipAnHour) {
    struct Case {
        std::int64_t start;
        std::vector<std::string> times;
    };
    // Half-hour samples from UTC midnight. In autumn the third row falls after the offset drops
    // from +2 to +1 and shows 02:00 again. In spring it falls after the offset rises, so no 02:xx
    // text appears.
    const Case cases[] = {
        {kFallBackUtcMidnight,
         {"2025-10-26 02:00:00", "2025-10-26 02:30:00", "2025-10-26 02:00:00", "2025-10-26 02:30:00",
          "2025-10-26 03:00:00"}},
        {kSpringUtcMidnight,
         {"2025-03-30 01:00:00", "2025-03-30 01:30:00", "2025-03-30 03:00:00", "2025-03-30 03:30:00",
          "2025-03-30 04:00:00"}},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        FakeExportDb db;
        export_info job;
        job.dbid_list = {1};
        job.tag_list = QStringList{QStringLiteral("A")};
        job.start_time_stamp = c.start;
        // Two hours at 1800 s with both ends included give five rows: 0, 1800, 3600, 5400 and 7200
        // s past the start.
        job.end_time_stamp = c.start + 2 * 3600;
        job.sampling_time = 1800;
        job.file_name = dir.filePath(QStringLiteral("dst.csv"));
        WorkerThread w(job, db.seams());
        run_to_end(w);
        const auto lines = csv_lines(read_file(job.file_name));
        ASSERT_EQ(lines.size(), 1 + c.times.size());
        for (std::size_t i = 0; i < c.times.size(); ++i)
            EXPECT_EQ(lines[i + 1].substr(0, 19), c.times[i]) << i;
    }
}

}  // namespace
