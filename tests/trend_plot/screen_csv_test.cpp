// The screen CSV export: the snapshot of the loaded window, the file's bytes,
// and what happens with nothing to export, a cancelled dialog and a failed
// write.
#include "logcapture.h"
#include <platform/dialogs.h>
#include <plotara/trendPlot2.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace plotara;

namespace {

// 2024-03-05 14:00:00 UTC
constexpr std::int64_t kT0 = 1709647200;
constexpr float nan32 = std::numeric_limits<float>::quiet_NaN();
constexpr float inf32 = std::numeric_limits<float>::infinity();

void set_row(int row, int dbid, const QString& name, bool show = true) {
    TableDatum& r = table_data_global.tableData[static_cast<std::size_t>(row)];
    r.DBID = dbid;
    r.TagName = name;
    r.Show = show;
}

// Four samples of five tags (100..104), columns in tag order.
void load_fixture() {
    const std::vector<std::vector<float>> cols = {
        {21.5f, nan32, 3.0f, 0.1f},       // 100: gap after a value
        {nan32, nan32, 1e-5f, nan32},     // 101: starts with gaps
        {1, 2, 3, 4},                     // 102
        {nan32, nan32, nan32, nan32},     // 103: no sample at all
        {1.5e16f, inf32, -2.0f, 0.0f},    // 104
    };
    FloatMatrix m(4, cols.size());
    for (std::size_t c = 0; c < cols.size(); ++c)
        for (std::size_t i = 0; i < 4; ++i) m.at(i, c) = cols[c][i];
    graph_data_global.address.clear();
    for (int c = 0; c < 5; ++c) graph_data_global.address[100 + c] = c;
    graph_data_global.time_array = std::make_shared<const TimeVec>(TimeVec{kT0, kT0 + 1, kT0 + 2, kT0 + 3});
    graph_data_global.data_array = std::make_shared<const FloatMatrix>(std::move(m));

    set_row(0, 100, "T,1");
    set_row(1, 101, "q\"uote", false);  // hidden rows are exported too
    set_row(2, 102, "dup");
    set_row(3, 999, "not loaded");      // no column yet: left out
    set_row(4, 103, "empty");
    set_row(7, 104, "dup");             // same name: first place, later values
}

const QByteArray kExpected =
    "\xEF\xBB\xBF"
    "Timestamp,\"T,1\",\"q\"\"uote\",dup,empty\r\n"
    "2024-03-05 14:00:00,21.5,0.0,1.5e+16,0.0\r\n"
    "2024-03-05 14:00:01,21.5,0.0,inf,0.0\r\n"
    "2024-03-05 14:00:02,3.0,1e-05,-2.0,0.0\r\n"
    "2024-03-05 14:00:03,0.1,1e-05,0.0,0.0\r\n";

QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class ScreenCsvTest : public ::testing::Test {
protected:
    // One runner answers the save dialog by `save_answer` and records the
    // error boxes; any other dialog is a failure.
    void SetUp() override {
        dialogs::set_runner([this](const dialogs::Request& r) {
            dialogs::Reply reply;
            if (r.kind == dialogs::Kind::SaveFile) {
                reply.path = save_answer(r);
            } else if (r.kind == dialogs::Kind::Critical) {
                EXPECT_EQ(r.title, "Unexpected Error");
                boxes << r.text;
                reply.button = QMessageBox::Ok;
            } else {
                ADD_FAILURE() << "unexpected dialog " << r.title.toStdString();
            }
            return reply;
        });
    }
    void TearDown() override { dialogs::set_runner({}); }
    // Runs the export with a dialog that answers `answer`; returns the number
    // of dialogs shown.
    int run_export(const QString& answer) {
        int shown = 0;
        save_answer = [&](const dialogs::Request& r) {
            ++shown;
            EXPECT_EQ(r.parent, &w);
            EXPECT_EQ(r.title, "Save Screen Data to CSV");
            EXPECT_TRUE(QRegularExpression("^screen_export_\\d{4}_\\d\\d_\\d\\d_\\d\\d_\\d\\d_\\d\\d\\.csv$")
                            .match(r.text)
                            .hasMatch())
                << r.text.toStdString();
            EXPECT_EQ(r.filter, "CSV file (*.csv);;All files (*)");
            return answer;
        };
        w.export_data();
        return shown;
    }
    std::function<QString(const dialogs::Request&)> save_answer;
    QStringList boxes;
    GraphWidget w;
    QTemporaryDir dir;
};

TEST_F(ScreenCsvTest, FileBytes) {
    load_fixture();
    const QString path = dir.filePath("screen.csv");
    EXPECT_EQ(run_export(path), 1);
    EXPECT_EQ(read_all(path), kExpected);
    // the shared matrix keeps its gaps
    EXPECT_TRUE(std::isnan(graph_data_global.get_data(100)[1]));
}

TEST_F(ScreenCsvTest, SnapshotIsTakenBeforeTheDialog) {
    load_fixture();
    const QString path = dir.filePath("screen.csv");
    save_answer = [&](const dialogs::Request&) {
        // the feed replaces the window while the dialog is open
        graph_data_global.time_array = std::make_shared<const TimeVec>(TimeVec{1});
        graph_data_global.data_array = std::make_shared<const FloatMatrix>(1, 5, 7.0f);
        table_data_global.tableData[0].TagName = "renamed";
        return path;
    };
    w.export_data();
    EXPECT_EQ(read_all(path), kExpected);
}

TEST_F(ScreenCsvTest, NothingToExportShowsNoDialog) {
    EXPECT_EQ(run_export(dir.filePath("a.csv")), 0);  // nothing loaded yet
    load_fixture();
    for (auto& r : table_data_global.tableData) r.DBID = -1;
    EXPECT_EQ(run_export(dir.filePath("a.csv")), 0);  // no row holds a tag
    set_row(3, 999, "not loaded");
    EXPECT_EQ(run_export(dir.filePath("a.csv")), 0);  // only a tag without a column
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(ScreenCsvTest, CancelCreatesNoFile) {
    load_fixture();
    EXPECT_EQ(run_export(QString()), 1);
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(ScreenCsvTest, WriteFailureGoesToTheErrorPath) {
    load_fixture();
    test::LogCapture capture;
    EXPECT_EQ(run_export(dir.filePath("no/such/dir/x.csv")), 1);
    EXPECT_EQ(run_export(QStringLiteral("/dev/full")), 1);
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_TRUE(boxes[0].contains("cannot be opened")) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[1].contains("cannot be written")) << boxes[1].toStdString();
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"error|Unhandled exception", "error|Unhandled exception"}));
    // the plot goes on working
    const QString path = dir.filePath("after.csv");
    EXPECT_EQ(run_export(path), 1);
    EXPECT_EQ(read_all(path), kExpected);
}

}  // namespace
